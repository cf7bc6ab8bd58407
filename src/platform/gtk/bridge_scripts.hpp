#pragma once

// The page side of the command bridge. Two scripts, both in the top frame only:
// the isolated world holds the native message handler and stamps each call
// with the page's own address; the page's world gets `__ORVANE_IPC__.invoke`.
// Sub-frames get neither script; a same-origin frame (srcdoc, about:blank
// included) can still reach its parent's `__ORVANE_IPC__`, and then calls as
// the page it shares its origin with.
//
// The two worlds talk through a MessageChannel of their own document: the
// isolated side hands one port to the page side during the handshake, which
// ends before any script of the page runs, so no page script ever holds the
// port, sees a reply or can forge one, and each call is answered once, to the
// promise that made it. The port lives on after document.open(), which drops
// the document's event listeners.
//
// The engine runs the two worlds' start scripts in no fixed order: the
// isolated side offers the port when it starts and again when the page side
// says hello, in an event the page side cancels to say it took the port. Both
// happen synchronously at document start.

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
  const channel = new MessageChannel();
  const port = channel.port1;
  let given = false;
  const give = () => {
    if (given) return;
    const offer = new MessageEvent('orvane-ipc-port', { cancelable: true, ports: [channel.port2] });
    given = !document.dispatchEvent(offer);
    if (given) document.removeEventListener('orvane-ipc-hello', give);
  };
  document.addEventListener('orvane-ipc-hello', give);
  const answer = (id, ok, value) => port.postMessage({ id: id, ok: ok, value: value });
  port.onmessage = (event) => {
    const call = event.data;
    if (call === null || typeof call !== 'object' || typeof call.id !== 'number') return;
    const { id, cmd, args } = call;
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
    handler.postMessage({ cmd: cmd, args: args, url: location.href })
      .then((value) => answer(id, true, value),
            (error) => answer(id, false, String(error && error.message !== undefined ? error.message : error)));
  };
  give();
})();)JS";

// Placeholder: @MAX_BYTES@.
inline constexpr std::string_view kPageBridgeScript = R"JS((() => {
  if (window.__ORVANE_IPC__) return;
  const maxBytes = @MAX_BYTES@;
  const pending = new Map();
  const waiting = [];
  let port = null;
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
  const take = (event) => {
    if (port !== null || !event.ports || event.ports.length !== 1) return;
    event.preventDefault();
    document.removeEventListener('orvane-ipc-port', take);
    port = event.ports[0];
    port.onmessage = (reply) => {
      const r = reply.data;
      const call = r && pending.get(r.id);
      if (!call) return;
      pending.delete(r.id);
      if (r.ok) {
        let value = null;
        try { value = JSON.parse(r.value); } catch (_) {}
        call.resolve(value);
      } else {
        call.reject(new Error(r.value));
      }
    };
    waiting.splice(0).forEach((message) => port.postMessage(message));
  };
  document.addEventListener('orvane-ipc-port', take);
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    let text;
    try { text = JSON.stringify(args === undefined ? {} : args); } catch (error) { reject(error); return; }
    if (typeof text !== 'string') text = '{}';
    const name = String(cmd);
    // Refused here, before anything is posted: the native side would refuse it anyway.
    if (!fits(name, text)) {
      reject(new Error('command message too large (more than ' + maxBytes + ' bytes), not sent'));
      return;
    }
    const id = next++;
    pending.set(id, { resolve: resolve, reject: reject });
    const message = { id: id, cmd: name, args: text };
    if (port !== null) port.postMessage(message); else waiting.push(message);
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
