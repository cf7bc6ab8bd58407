#pragma once

// The page side of the command bridge. Two scripts, both in the top frame only:
// the isolated world holds the native message handler and stamps each call
// with the page's own address; the page's world gets `__ORVANE_IPC__.invoke`,
// which reaches the isolated world through DOM events on its own document. A
// sub-frame has neither, so it cannot call in its parent's name.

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
})();)JS";

inline constexpr const char* kPageBridgeScript = R"JS((() => {
  if (window.__ORVANE_IPC__) return;
  const pending = new Map();
  let next = 1;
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
    document.dispatchEvent(new CustomEvent('orvane-ipc-request', {
      detail: JSON.stringify({ id: id, cmd: String(cmd), args: text })
    }));
  });
  Object.defineProperty(window, '__ORVANE_IPC__', {
    value: Object.freeze({ invoke: invoke }), configurable: false, writable: false, enumerable: false
  });
})();)JS";

}  // namespace orvane::gtk
