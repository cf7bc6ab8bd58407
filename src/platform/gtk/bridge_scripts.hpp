#pragma once

// The page side of the command bridge. Two scripts, both in the top frame only:
// the isolated world holds the native message handler and stamps each call
// with the page's own address; the page's world gets `__ORVANE_IPC__.invoke`,
// which reaches the isolated world through DOM events on its own document. A
// sub-frame has neither, so it cannot call in its parent's name.
//
// The engine runs the two worlds' start scripts in no fixed order, so the page
// side keeps its calls until the isolated side says it listens ("ready", sent
// when it starts and again in answer to the page side's "hello").

namespace orvane::gtk {

inline constexpr const char* kIpcWorld = "orvane-ipc";
inline constexpr const char* kIpcHandler = "orvaneIpc";

inline constexpr const char* kIsolatedBridgeScript = R"JS((() => {
  const handler = window.webkit.messageHandlers.orvaneIpc;
  const answer = (id, ok, value) => {
    document.dispatchEvent(new CustomEvent('orvane-ipc-response', {
      detail: JSON.stringify({ id: id, ok: ok, value: value })
    }));
  };
  const ready = () => document.dispatchEvent(new CustomEvent('orvane-ipc-ready'));
  document.addEventListener('orvane-ipc-hello', ready);
  document.addEventListener('orvane-ipc-request', (event) => {
    let request;
    try { request = JSON.parse(event.detail); } catch (_) { return; }
    if (request === null || typeof request !== 'object') return;
    const id = request.id;
    handler.postMessage({
      cmd: String(request.cmd),
      args: typeof request.args === 'string' ? request.args : '{}',
      url: location.href
    }).then((value) => answer(id, true, value),
            (error) => answer(id, false, String(error && error.message !== undefined ? error.message : error)));
  });
  ready();
})();)JS";

inline constexpr const char* kPageBridgeScript = R"JS((() => {
  if (window.__ORVANE_IPC__) return;
  const pending = new Map();
  let next = 1;
  let listening = false;
  const waiting = [];
  const send = (detail) => document.dispatchEvent(new CustomEvent('orvane-ipc-request', { detail: detail }));
  document.addEventListener('orvane-ipc-ready', () => {
    if (listening) return;
    listening = true;
    waiting.splice(0).forEach(send);
  });
  document.addEventListener('orvane-ipc-response', (event) => {
    let response;
    try { response = JSON.parse(event.detail); } catch (_) { return; }
    const call = pending.get(response.id);
    if (!call) return;
    pending.delete(response.id);
    if (response.ok) {
      let value = null;
      try { value = JSON.parse(response.value); } catch (_) {}
      call.resolve(value);
    } else {
      call.reject(new Error(response.value));
    }
  });
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    let text;
    try { text = JSON.stringify(args === undefined ? {} : args); } catch (error) { reject(error); return; }
    const id = next++;
    pending.set(id, { resolve: resolve, reject: reject });
    const detail = JSON.stringify({ id: id, cmd: String(cmd), args: text });
    if (listening) send(detail); else waiting.push(detail);
  });
  Object.defineProperty(window, '__ORVANE_IPC__', {
    value: Object.freeze({ invoke: invoke }), configurable: false, writable: false, enumerable: false
  });
  document.dispatchEvent(new CustomEvent('orvane-ipc-hello'));
})();)JS";

}  // namespace orvane::gtk
