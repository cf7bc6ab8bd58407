/*
 * Supplies a fixed page script that runs only in the top frame and sends clicks on links meant for
 * a new window to the opener's open_url command over the page's IPC bridge.
 */
#include "platform/services/opener_click_script.hpp"

namespace orvane {

std::string_view opener_click_script() {
    // The bridge is looked up on each click, not when the script loads, and composedPath lets it
    // find links inside shadow trees. A failed invoke is swallowed, because the click was already
    // cancelled.
    static constexpr std::string_view kScript = R"JS((() => {
  if (window.top !== window) return;
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  const linkOf = (event) => {
    const path = typeof event.composedPath === 'function' ? event.composedPath() : [event.target];
    for (const node of path) {
      if ((node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement) && node.hasAttribute('href')) {
        return node;
      }
    }
    return null;
  };
  // On the window, in the bubbling phase: the page's own handlers run first.
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const ipc = window.__ORVANE_IPC__;
    if (!ipc || typeof ipc.invoke !== 'function') return;
    const link = linkOf(event);
    if (!link) return;
    let target = link.target;
    if (!target) {
      const base = document.querySelector('base[target]');
      target = base ? base.target : '';
    }
    if (target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try { url = new URL(link.href); } catch (_) { return; }
    if (!schemes.includes(url.protocol)) return;
    event.preventDefault();
    ipc.invoke('plugin:opener|open_url', { url: url.href }).catch(() => {});
  });
})();)JS";
    return kScript;
}

}  // namespace orvane
