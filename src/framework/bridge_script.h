#pragma once
// The page side of the framework: the script interface every window's top frame gets at document
// start, and the page scripts of the notification and shell services.
#include <string>

namespace wyk::fw {

// The shell's message handler lives in its own script world, reachable only from the bridge script the
// top frame gets there; page scripts (and frames of other origins) cannot post to it. The page side
// talks to that bridge with events on its window, which only scripts of the top document (and frames of
// our own origin, which can reach `__WYK__` anyway) can dispatch. `origin` is a JSON string literal;
// `secret` is the current document's (new per load).
inline constexpr const char* kBridgeWorld = "wyk";
// The bridge's report that a pointer press reached the page (the shell holds the keys typed after a press
// until then: key_hold.h).
inline constexpr const char* kPressReached = "press reached";

inline std::string bridge_world_script(const std::string& origin_json, const std::string& secret_json) {
    return R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.wyk;
  const ours = )JS" +
           origin_json + R"JS(;
  if (!handler || location.origin !== ours) return;
  const secret = )JS" +
           secret_json + R"JS(;
  const post = handler.postMessage.bind(handler);
  // Calls and answers travel as events on the window, dispatched at once in both worlds; their detail is
  // a string ("<id> <text>"), the same value in either world.
  const answer = (id, kind, text) => window.dispatchEvent(new CustomEvent('wyk-bridge-answer', { detail: id + ' ' + kind + text }));
  // Each pointer press, as the page gets it: the shell then hands on the keys typed after it.
  window.addEventListener('pointerdown', () => post(JSON.stringify({ secret, cmd: ')JS" +
           std::string(kPressReached) + R"JS(' })).catch(() => {}), true);
  window.addEventListener('wyk-bridge-call', (e) => {
    const detail = e.detail;
    if (typeof detail !== 'string') return;
    const space = detail.indexOf(' ');
    const id = Number(detail.slice(0, space));
    if (space < 1 || !Number.isSafeInteger(id)) return;
    let call;
    try { call = JSON.parse(detail.slice(space + 1)); } catch (_) { return; }
    if (!call || typeof call !== 'object') return;
    post(JSON.stringify({ secret, cmd: String(call.cmd), args: call.args })).then(
      (text) => answer(id, 'o', String(text)),
      (err) => answer(id, 'e', (err && err.message) ? err.message : String(err)));
  });
})();)JS";
}

// `label` and `origin` are JSON string literals (quoted, escaped); `plugins` a JSON array of the service
// names the shell offers (a build without updates has no "updater").
inline std::string bridge_script(const std::string& label_json, const std::string& origin_json,
                                 const std::string& plugins_json) {
    return R"JS((() => {
  if (window.__WYK__) return;
  const ours = )JS" +
           origin_json + R"JS(;
  if (location.origin !== ours) return;
  const label = )JS" +
           label_json + R"JS(;
  const calls = new Map();
  let nextCall = 1;
  window.addEventListener('wyk-bridge-answer', (e) => {
    const detail = e.detail;
    if (typeof detail !== 'string') return;
    const space = detail.indexOf(' ');
    const id = Number(detail.slice(0, space));
    const call = calls.get(id);
    if (!call) return;
    calls.delete(id);
    const text = detail.slice(space + 2);
    if (detail[space + 1] === 'e') call.reject(text); else call.resolve(text);
  });
  const send = (text) => new Promise((resolve, reject) => {
    const id = nextCall++;
    calls.set(id, { resolve, reject });
    window.dispatchEvent(new CustomEvent('wyk-bridge-call', { detail: id + ' ' + text }));
  });
  const invoke = (cmd, args) =>
    send(JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args })).then((text) => {
      const r = JSON.parse(text);
      if (Object.prototype.hasOwnProperty.call(r, 'err')) throw r.err;
      return r.ok;
    });
  const listeners = new Map();
  let nextId = 1;
  const listen = async (event, fn) => {
    await invoke('plugin:event|listen', { event, target: label });
    const id = nextId++;
    let set = listeners.get(event);
    if (!set) { set = new Map(); listeners.set(event, set); }
    set.set(id, fn);
    return () => {
      const s = listeners.get(event);
      if (s && s.delete(id)) {
        if (s.size === 0) listeners.delete(event);
        invoke('plugin:event|unlisten', { event, id }).catch(() => {});
      }
    };
  };
  const emit = (event, payload) => invoke('plugin:event|emit', { event, payload: payload === undefined ? null : payload });
  const emitTo = (target, event, payload) =>
    invoke('plugin:event|emit_to', { target, event, payload: payload === undefined ? null : payload });
  const dispatch = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const fn of Array.from(set.values())) {
      try { fn({ event, payload }); } catch (e) { console.error('[bridge] listener failed', e); }
    }
  };
  const plugins = Object.freeze()JS" +
           plugins_json + R"JS();
  const api = Object.freeze({ invoke, listen, emit, emitTo, windowLabel: label, plugins });
  Object.defineProperty(window, '__WYK__', { value: api, writable: false, configurable: false });
  Object.defineProperty(window, '__WYK_DISPATCH__', { value: dispatch, writable: false, configurable: false });

  // Links with target _blank open in the system browser.
  document.addEventListener('click', (ev) => {
    if (ev.defaultPrevented || ev.button !== 0) return;
    const a = ev.target && ev.target.closest ? ev.target.closest('a') : null;
    if (!a || a.target !== '_blank') return;
    const href = a.href || '';
    if (/^(https?:\/\/|mailto:|tel:)/.test(href)) {
      ev.preventDefault();
      invoke('plugin:shell|open', { path: href }).catch((e) => console.error('[bridge] open failed', e));
    }
  }, true);

  // System notifications through the notification service.
  class WykNotification {
    static get permission() { return 'granted'; }
    static requestPermission() { return Promise.resolve('granted'); }
    constructor(title, options) {
      this.title = title;
      this.body = options && options.body || '';
      invoke('plugin:notification|notify', { options: { title: String(title), body: this.body } }).catch(() => {});
    }
    close() {}
    addEventListener() {}
    removeEventListener() {}
  }
  try { Object.defineProperty(window, 'Notification', { value: WykNotification, writable: true, configurable: true }); } catch (_) {}
})();)JS";
}

}  // namespace wyk::fw
