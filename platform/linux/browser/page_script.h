#pragma once
// The script the browser puts into every top-level page, in its own script world: the page's
// element table for the document interface, and the page's clicks, key presses and activated
// input fields reported to the host before the page acts on them. The page cannot see or remove
// what runs in this world, and nothing here changes what the event does.

namespace platform::browser_internal {

inline constexpr char kScriptWorld[] = "orvanta";
inline constexpr char kMessageHandler[] = "orvanta";

inline constexpr char kPageScript[] = R"JS(
(function () {
  const byId = [null];
  const ids = new Map();
  function id(element) {
    if (!element) return 0;
    let known = ids.get(element);
    if (known === undefined) {
      known = byId.length;
      byId.push(element);
      ids.set(element, known);
    }
    return known;
  }
  window.__orvanta = { id: id, el: function (n) { return byId[n] || null; } };
  function send(message) {
    window.webkit.messageHandlers.orvanta.postMessage(JSON.stringify(message));
  }
  function report(e) {
    let target = e.target;
    if (target && target.nodeType !== 1) target = target.parentElement;
    const link = target && target.closest ? target.closest('a[href], area[href]') : null;
    // The engine runs a script address of a link at once, without a navigation decision to
    // refuse it by: it is refused here, before the engine follows the link.
    if (e.type === 'click' && link && link.protocol === 'javascript:')
      e.preventDefault();
    send({ kind: 'event', type: e.type, keyCode: e.keyCode || e.which || 0,
           ctrlKey: !!e.ctrlKey, element: id(target), link: link ? link.href : '' });
  }
  // Capturing on the window runs before any listener of the page.
  window.addEventListener('click', report, true);
  window.addEventListener('keypress', report, true);
  window.addEventListener('focusin', function (e) {
    const t = e.target;
    if (t && t.tagName === 'INPUT' && t.name) send({ kind: 'activate', name: t.name });
  }, true);
})();
)JS";

}  // namespace platform::browser_internal
