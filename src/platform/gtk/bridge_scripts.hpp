#pragma once

// The page side of the command bridge. Two scripts, both in the top frame only:
// the isolated world holds the native message handler and stamps each call
// with the page's own address; the page's world gets `__ORVANE_IPC__.invoke`.
// Sub-frames get neither script; a same-origin frame (srcdoc, about:blank
// included) can still reach its parent's `__ORVANE_IPC__`, and then calls as
// the page it shares its origin with.
//
// The two worlds talk through events on a node of their own: the isolated side
// creates it, never attaches it to the document, and hands it to the page side
// during the handshake, which ends before any script of the page runs. Events
// on a node outside the document reach only its own listeners and are
// delivered at once, so no page script sees a call or a reply, each call is
// answered once, to the promise that made it, and no hop through the event
// loop is added to the native round trip. The node keeps its listeners after
// document.open(), which drops those of the document.
//
// The engine runs the two worlds' start scripts in no fixed order: the
// isolated side offers the node when it starts and again when the page side
// says hello, in an event the page side cancels to say it took the node. Both
// happen synchronously at document start. The page side keeps the built-ins it
// uses from then, so that a page script replacing them later cannot reach the
// node.

#include <string>
#include <string_view>

namespace orvane::gtk {

inline constexpr const char* kIpcWorld = "orvane-ipc";
inline constexpr const char* kIpcHandler = "orvaneIpc";

// Placeholders filled per window: @MAX_BYTES@ (the bridge's message cap),
// @GRANTABLE@ (a JSON array of the origins whose pages can hold a grant in this
// window, or null when any page may hold one) and @WINDOW@ (the window's label
// as a JSON string).
inline constexpr std::string_view kIsolatedBridgeScript = R"JS((() => {
  const handler = window.webkit.messageHandlers.orvaneIpc;
  const maxBytes = @MAX_BYTES@;
  const grantable = @GRANTABLE@;
  const windowLabel = @WINDOW@;
  const node = document.createElement('span');
  let given = false;
  const give = () => {
    if (given) return;
    const offer = new MouseEvent('orvane-ipc-port', { cancelable: true, relatedTarget: node });
    given = !document.dispatchEvent(offer);
    if (given) document.removeEventListener('orvane-ipc-hello', give);
  };
  document.addEventListener('orvane-ipc-hello', give);
  const answer = (id, ok, value) => {
    node.dispatchEvent(new CustomEvent('orvane-ipc-reply', { detail: [id, ok, value] }));
  };
  node.addEventListener('orvane-ipc-call', (event) => {
    const call = event.detail;
    if (!Array.isArray(call) || call.length !== 3 || typeof call[0] !== 'number') return;
    const [id, cmd, args] = call;
    if (typeof cmd !== 'string' || typeof args !== 'string') return answer(id, false, 'invalid command call');
    if (!cmd.isWellFormed() || !args.isWellFormed()) {
      return answer(id, false, 'command name and arguments must be valid Unicode text');
    }
    if (cmd.length + args.length > maxBytes) {
      return answer(id, false, 'command message too large (more than ' + maxBytes + ' bytes)');
    }
    // A page that can hold no grant here sends nothing to the native side.
    if (grantable !== null && !grantable.includes(location.origin)) {
      return answer(id, false, 'command ' + cmd + ' not allowed for window ' + windowLabel + ' (page ' + location.href + ')');
    }
    // One string: the engine copies it to the native side faster than an object.
    // A NUL in the name or the arguments makes it one the native side refuses.
    handler.postMessage(location.href + '\0' + cmd + '\0' + args)
      .then((value) => answer(id, true, value),
            (error) => answer(id, false, String(error && error.message !== undefined ? error.message : error)));
  });
  give();
})();)JS";

// Placeholder: @MAX_BYTES@.
inline constexpr std::string_view kPageBridgeScript = R"JS((() => {
  if (window.__ORVANE_IPC__) return;
  const maxBytes = @MAX_BYTES@;
  const apply = Reflect.apply;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const detailOf = Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get;
  const relatedTargetOf = Object.getOwnPropertyDescriptor(MouseEvent.prototype, 'relatedTarget').get;
  const Call = CustomEvent;
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const pending = new Map();
  const waiting = [];
  let node = null;
  let next = 1;
  // UTF-8 bytes of a string, counted only when its length alone does not decide.
  const fits = (a, b) => {
    const units = a.length + b.length;
    if (units > maxBytes) return false;
    if (units * 3 <= maxBytes) return true;
    let bytes = units;
    for (const s of [a, b]) {
      for (let i = 0; i < s.length; i++) {
        const c = s.charCodeAt(i);
        if (c >= 0x80) bytes += (c < 0x800 || (c >= 0xd800 && c <= 0xdfff)) ? 1 : 2;
      }
    }
    return bytes <= maxBytes;
  };
  const send = (call) => {
    apply(dispatch, node, [new Call('orvane-ipc-call', { bubbles: false, cancelable: false, composed: false, detail: call })]);
  };
  const take = (event) => {
    const offered = apply(relatedTargetOf, event, []);
    if (node !== null || !offered) return;
    event.preventDefault();
    document.removeEventListener('orvane-ipc-port', take);
    node = offered;
    node.addEventListener('orvane-ipc-reply', (reply) => {
      const r = apply(detailOf, reply, []);
      const call = r && pending.get(r[0]);
      if (!call) return;
      pending.delete(r[0]);
      if (r[1]) {
        let value = null;
        try { value = parse(r[2]); } catch (_) {}
        call.resolve(value);
      } else {
        call.reject(new Error(r[2]));
      }
    });
    waiting.splice(0).forEach(send);
  };
  document.addEventListener('orvane-ipc-port', take);
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    let text;
    try { text = stringify(args === undefined ? {} : args); } catch (error) { reject(error); return; }
    if (typeof text !== 'string') text = '{}';
    const name = String(cmd);
    // Refused here, before anything is sent: the native side would refuse it anyway.
    if (!fits(name, text)) {
      reject(new Error('command message too large (more than ' + maxBytes + ' bytes), not sent'));
      return;
    }
    const id = next++;
    pending.set(id, { resolve: resolve, reject: reject });
    const call = [id, name, text];
    if (node !== null) send(call); else waiting.push(call);
  });
  Object.defineProperty(window, '__ORVANE_IPC__', {
    value: Object.freeze({ invoke: invoke }), configurable: false, writable: false, enumerable: false
  });
  document.dispatchEvent(new CustomEvent('orvane-ipc-hello'));
})();)JS";

// `script` with each placeholder `@NAME@` replaced by its value.
inline std::string fill_bridge_script(std::string_view script,
                                      std::initializer_list<std::pair<std::string_view, std::string>> values) {
    std::string out(script);
    for (const auto& [name, value] : values) {
        const std::string mark = "@" + std::string(name) + "@";
        for (auto at = out.find(mark); at != std::string::npos; at = out.find(mark, at + value.size())) {
            out.replace(at, mark.size(), value);
        }
    }
    return out;
}

}  // namespace orvane::gtk
