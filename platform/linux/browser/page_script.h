/*
 * Holds the names and the source text that the browser code shares with the injected page script.
 * The host evaluates kSnapshotCall to get a JSON snapshot, sends changes back through kApplyCall,
 * and receives event, state and activate messages posted to the handler named by kMessageHandler.
 * Element numbers in every snapshot come from one table kept for the page's life, so the host can
 * name elements in later changes. apply refuses changes whose doc token does not belong to this
 * load of the page.
 */
#pragma once
// The script the browser puts into every top-level page, in its own script world: the page's
// element table, the snapshot of what the page rules read, the page's clicks, key presses and
// activated input fields reported to the host (each with a snapshot taken before the page acts on
// it), and the one call that applies the rules' changes. The page cannot see or remove what runs
// in this world, and nothing here changes what the event does, but for a script link's click.

namespace platform::browser_internal {

inline constexpr char kScriptWorld[] = "orvanta";
// Must match the handler name the script posts to, window.webkit.messageHandlers.orvanta.
inline constexpr char kMessageHandler[] = "orvanta";
// Evaluates to a JSON string, not an object, because the exported snapshot wraps its result in
// JSON.stringify.
inline constexpr char kSnapshotCall[] = "__orvanta.snapshot()";
// Named without arguments: the host appends the call with a changes object that carries doc, the
// token of the snapshot it answers, and ops. A token from an earlier load makes apply return false
// and change nothing. Ops run in order, so a 'create' must come before any op that uses its
// number.
inline constexpr char kApplyCall[] = "__orvanta.apply";

// The function wrapper keeps the tables and helpers out of the page's globals, and
// window.__orvanta is the only name it sets. Number 0 stands for no element, so byId starts with
// null. Numbers from CREATED upward name elements made by apply and never clash with snapshot
// numbers. Once the attribute budget runs out it only falls further, so every later element
// carries an empty attribute set, though its tag, value and checked state are still sent.
inline constexpr char kPageScript[] = R"JS(
(function () {
  // A hostile page must not make the host hold an unbounded snapshot.
  const MAX_ELEMENTS = 5000;
  const MAX_TEXT = 8192;
  const MAX_CHARACTERS = 4 << 20;
  const CREATED = 0x40000000;
  const token = String(Math.random()).slice(2) + String(Date.now());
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
  function cut(text) {
    text = String(text);
    return text.length > MAX_TEXT ? text.slice(0, MAX_TEXT) : text;
  }
  // What the rules read: every element with an id, every form control and the event's source,
  // each with its ancestors, in document order, with attributes and live state.
  function snapshot(source) {
    const wanted = new Set();
    function want(e) {
      for (; e && e.nodeType === 1 && !wanted.has(e); e = e.parentElement) {
        if (wanted.size >= MAX_ELEMENTS) return;
        wanted.add(e);
      }
    }
    want(document.body);
    if (source) want(source);
    const all = document.getElementsByTagName('*');
    for (let i = 0; i < all.length && wanted.size < MAX_ELEMENTS; ++i) {
      const e = all[i];
      if (e.id || /^(INPUT|SELECT|TEXTAREA|OPTION|BUTTON|FORM)$/.test(e.tagName)) want(e);
    }
    const elements = [];
    let budget = MAX_CHARACTERS;
    for (let i = 0; i < all.length; ++i) {
      const e = all[i];
      if (!wanted.has(e)) continue;
      const attributes = {};
      for (const a of e.attributes) {
        budget -= a.name.length + Math.min(a.value.length, MAX_TEXT);
        if (budget < 0) break;
        attributes[a.name] = cut(a.value);
      }
      const item = { n: id(e), p: id(e.parentElement), t: e.tagName.toLowerCase(),
                     a: attributes };
      if (e.tagName === 'INPUT') item.checked = !!e.checked;
      if ('value' in e && /^(INPUT|TEXTAREA|OPTION|BUTTON)$/.test(e.tagName))
        item.value = cut(e.value);
      if (e.tagName === 'SELECT') item.selected = e.selectedIndex;
      elements.push(item);
    }
    return { doc: token, location: String(document.location.href), elements: elements };
  }
  function apply(changes) {
    if (!changes || changes.doc !== token) return false;
    const made = new Map();
    function el(n) { return n >= CREATED ? made.get(n) || null : byId[n] || null; }
    for (const op of changes.ops) {
      const e = el(op[1]);
      switch (op[0]) {
        case 'create': made.set(op[1], document.createElement(op[2])); break;
        case 'attribute': if (e) e.setAttribute(op[2], op[3]); break;
        case 'checked': if (e && e.tagName === 'INPUT') e.checked = op[2]; break;
        case 'value': if (e && 'value' in e) e.value = op[2]; break;
        case 'selected': if (e && 'selectedIndex' in e) e.selectedIndex = op[2]; break;
        case 'text':
          if (e) { if (e.text !== undefined) e.text = op[2]; else e.textContent = op[2]; }
          break;
        case 'append': { const c = el(op[2]); if (e && c) e.appendChild(c); break; }
      }
    }
    return true;
  }
  window.__orvanta = { snapshot: function () { return JSON.stringify(snapshot(null)); },
                       apply: apply, el: function (n) { return byId[n] || null; } };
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
           ctrlKey: !!e.ctrlKey, element: id(target), link: link ? link.href : '',
           page: snapshot(target) });
  }
  // Capturing on the window runs before any listener of the page.
  window.addEventListener('click', report, true);
  window.addEventListener('keypress', report, true);
  window.addEventListener('change', function (e) {
    if (e.target && e.target.tagName === 'INPUT')
      send({ kind: 'state', page: snapshot(null) });
  }, true);
  window.addEventListener('focusin', function (e) {
    const t = e.target;
    if (t && t.tagName === 'INPUT' && t.name) send({ kind: 'activate', name: t.name });
  }, true);
})();
)JS";

}  // namespace platform::browser_internal
