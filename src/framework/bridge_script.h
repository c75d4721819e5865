#pragma once
// The page side of the framework: the script interface every window's top frame gets at document
// start, and the page scripts of the dialog, notification and shell services.
#include <string>

namespace wyk::fw {

// `label` and `secret` are JSON string literals (quoted, escaped).
inline std::string bridge_script(const std::string& label_json, const std::string& secret_json) {
    return R"JS((() => {
  if (window.__WYK__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.wyk;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const secret = )JS" + secret_json + R"JS(;
  const label = )JS" + label_json + R"JS(;
  const listeners = new Map();
  let nextId = 1;
  const invoke = (cmd, args) =>
    post(JSON.stringify({ secret, cmd: String(cmd), args: args === undefined ? {} : args })).then((text) => {
      const r = JSON.parse(text);
      if (Object.prototype.hasOwnProperty.call(r, 'err')) throw r.err;
      return r.ok;
    }, (e) => { throw (e && e.message) ? e.message : String(e); });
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
      try { fn({ event, payload }); } catch (e) { console.error('[WYK] listener failed', e); }
    }
  };
  const api = Object.freeze({ invoke, listen, emit, emitTo, windowLabel: label });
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
      invoke('plugin:shell|open', { path: href }).catch((e) => console.error('[WYK] open failed', e));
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
