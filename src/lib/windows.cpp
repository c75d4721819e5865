/*
 * Describes the app's windows, builds them through the framework and brings the main one back when
 * needed. Creation at start-up and re-creation later both use the same main configuration, so a
 * re-opened window looks and behaves like the first. The small utility windows share one set of
 * attributes and start hidden. The main window also carries a script that lets the user pick a
 * page element and sends its description to the page.
 */
#include "windows.h"

#include "log.h"

namespace wyk {

// Builds a fresh value at each call. The label "main" must match the one that ensure_main_window
// looks up, or a new window would be requested each time.
fw::WindowConfig main_window_config() {
    fw::WindowConfig c;
    c.label = "main";
    // The root: the page's router has no route for "/index.html".
    c.url = "";
    // Named in the task bar and the window switcher.
    c.title = "WYK";
    c.width = 1400;
    c.height = 900;
    c.min_width = 800;
    c.min_height = 600;
    c.decorations = true;
    c.transparent = false;
    // Only this window gets the inspector; the utility windows are configured without init
    // scripts.
    c.init_scripts = {inspector_script()};
    return c;
}

std::vector<fw::WindowConfig> utility_window_configs() {
    // Takes what differs between the small windows and fixes what they share: frameless,
    // transparent, on top, absent from the task bar and hidden until something shows them.
    auto utility = [](std::string label, std::string url, std::string title, double w, double h,
                      std::optional<double> mw, std::optional<double> mh, bool resizable) {
        fw::WindowConfig c;
        c.label = std::move(label);
        c.url = std::move(url);
        c.title = std::move(title);
        c.width = w;
        c.height = h;
        c.min_width = mw;
        c.min_height = mh;
        c.resizable = resizable;
        c.visible = false;
        c.decorations = false;
        c.transparent = true;
        c.always_on_top = true;
        c.skip_taskbar = true;
        c.shadow = false;
        return c;
    };
    // All three load the same index.html, and the part after # selects the view. The list order is
    // also the build order, and the focus settings below pick entries by index, so a new entry
    // belongs at the end. The meeting card has no minimum size.
    std::vector<fw::WindowConfig> out = {
        utility("quick-chat", "index.html#/quick", "WYK Quick Chat", 620, 64, 480, 56, true),
        utility("chat-cards", "index.html#/cards", "WYK Running Chats", 340, 72, 280, 60, false),
        utility("meeting-card", "index.html#/meeting-card", "WYK Meeting", 440, 72, std::nullopt, std::nullopt, false),
    };
    // The cards appear while the user types elsewhere (the quick-chat bar): they never take the keyboard.
    out[1].focus_on_show = false;
    out[2].focus_on_show = false;
    return out;
}

// Returns null on failure, with the framework's text in *error.
fw::Window* create_main_window(fw::AppHandle& app, std::string* error) {
    return app.build_window(main_window_config(), error);
}

std::optional<std::string> create_utility_windows(fw::AppHandle& app) {
    for (auto& c : utility_window_configs()) {
        std::string err;
        fw::Window* w = app.build_window(c, &err);
        // Windows built before the failure stay. If chat-cards fails, quick-chat exists and
        // meeting-card is never tried.
        if (!w) return err;
        (void)w->set_visible_on_all_workspaces(true);
    }
    return std::nullopt;
}

void ensure_main_window(fw::AppHandle& app) {
    // No window under this label means that it was closed, so it is built again before being
    // brought forward.
    fw::Window* w = app.window("main");
    if (!w) {
        std::string err;
        w = create_main_window(app, &err);
        if (!w) {
            // The caller gets no result, so this line is the only trace of the failure.
            write_stderr_line("[WYK] failed to re-create main window: " + err);
            return;
        }
    }
    (void)w->unminimize();
    (void)w->show();
    (void)w->set_focus();
}

// Element inspector for the main window. Control messages are taken only from senders of the page's
// own origin, and the selection goes back to the sender that turned it on.
const std::string& inspector_script() {
    // An enable message stores its sender and adds an outline and a label, both with
    // pointer-events off so that the mouse still hits the page beneath. The listeners run in the
    // capture phase, so the picking click is stopped before it reaches the page's elements. One
    // click sends the record and switches the inspector off. Selectors are built upwards to the
    // nearest id: the second li, with classes "_x row", in a ul with id menu gives "#menu >
    // li.row:nth-child(2)", as classes starting with an underscore are dropped.
    static const std::string script = R"JS((function () {
  if (window.__wykInspectorReady) return;
  window.__wykInspectorReady = true;
  var active = false, overlay = null, label = null, controller = null;
  var OVERLAY = 'position:fixed;pointer-events:none;z-index:2147483647;border:2px solid #22c55e;background:rgba(34,197,94,0.08);border-radius:3px;display:none;transition:none;';
  var LABEL = 'position:fixed;pointer-events:none;z-index:2147483647;background:#18181b;color:#a1a1aa;font-size:10px;font-family:monospace;padding:2px 6px;border-radius:3px;white-space:nowrap;display:none;';
  function classList(el) {
    var c = el.getAttribute ? el.getAttribute('class') : null;
    return typeof c === 'string' ? c.split(/\s+/).filter(Boolean) : [];
  }
  function shortLabel(el) {
    var s = el.tagName.toLowerCase();
    if (el.id) s += '#' + el.id;
    var cls = classList(el);
    if (cls.length) s += '.' + cls.slice(0, 2).join('.');
    return s;
  }
  function selectorOf(el) {
    var steps = [];
    while (el && el !== document.body && el !== document.documentElement) {
      if (el.id) { steps.unshift('#' + el.id); break; }
      var step = el.tagName.toLowerCase();
      var cls = classList(el).filter(function (c) { return c.charAt(0) !== '_' && c.length < 30; }).slice(0, 3);
      if (cls.length) step += '.' + cls.join('.');
      var parent = el.parentElement;
      if (parent && parent.children.length > 1) {
        step += ':nth-child(' + (Array.prototype.indexOf.call(parent.children, el) + 1) + ')';
      }
      steps.unshift(step);
      el = parent;
    }
    return steps.join(' > ');
  }
  function onMove(e) {
    var t = e.target;
    if (!overlay || !label || !t || t === overlay || t === label) return;
    var r = t.getBoundingClientRect();
    overlay.style.left = r.left + 'px'; overlay.style.top = r.top + 'px';
    overlay.style.width = r.width + 'px'; overlay.style.height = r.height + 'px';
    overlay.style.display = 'block';
    label.textContent = shortLabel(t);
    label.style.left = r.left + 'px';
    label.style.top = Math.max(0, r.top - 18) + 'px';
    label.style.display = 'block';
  }
  function onClick(e) {
    e.preventDefault(); e.stopPropagation(); e.stopImmediatePropagation();
    var t = e.target;
    if (!t || t === overlay || t === label) return;
    var r = t.getBoundingClientRect();
    var record = { type: 'wyk-element-selected', payload: {
      selector: selectorOf(t),
      tagName: t.tagName.toLowerCase(),
      classes: classList(t),
      textContent: (t.textContent || '').trim().slice(0, 100),
      outerHtml: (t.outerHTML || '').slice(0, 300),
      rect: { x: r.x, y: r.y, width: r.width, height: r.height }
    } };
    if (controller && controller.source) {
      try { controller.source.postMessage(record, controller.origin); } catch (_) {}
    }
    disable();
  }
  function enable() {
    if (active) return;
    active = true;
    overlay = document.createElement('div'); overlay.style.cssText = OVERLAY; document.body.appendChild(overlay);
    label = document.createElement('div'); label.style.cssText = LABEL; document.body.appendChild(label);
    document.addEventListener('mousemove', onMove, true);
    document.addEventListener('click', onClick, true);
    document.body.style.cursor = 'crosshair';
  }
  function disable() {
    if (!active) return;
    active = false;
    document.removeEventListener('mousemove', onMove, true);
    document.removeEventListener('click', onClick, true);
    if (overlay && overlay.parentNode) overlay.parentNode.removeChild(overlay);
    if (label && label.parentNode) label.parentNode.removeChild(label);
    overlay = null; label = null;
    if (document.body) document.body.style.cursor = '';
  }
  window.addEventListener('message', function (e) {
    var d = e.data;
    if (!d) return;
    // Only our own page (or a frame of its origin) drives it; the selection goes back to that sender.
    if (!e.origin || e.origin === 'null' || e.origin !== window.location.origin || !e.source) return;
    if (d.type === 'wyk-inspector-enable') { controller = { source: e.source, origin: e.origin }; enable(); }
    else if (d.type === 'wyk-inspector-disable') disable();
  });
})();)JS";
    // The string is static, so the reference stays valid and each call returns the same object.
    return script;
}

}  // namespace wyk
