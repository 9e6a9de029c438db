#pragma once
// The script the shell injects into its own pages before any page script runs: it installs
// window.__ZORVIK__ (invoke, listen, emit, narrow) over the "zorvik" script message handler.
//   page → shell: JSON text {kind: "invoke", id, command, args}, {kind: "emit", event, payload},
//                 {kind: "listen", event} (the page's first listener of that event) or
//                 {kind: "narrow", event, keys} (from now on only the events whose project_id
//                 is one of keys; null: all of them again)
//   shell → page: __ZORVIK_REPLY__(id, ok, value) and __ZORVIK_EVENT__(event, payload)
namespace zorvik_app {

inline constexpr const char* kBridgeScript = R"JS((() => {
  if (window.__ZORVIK__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zorvik;
  if (!handler) return;
  const nonce = Math.random().toString(36).slice(2);
  let next = 0;
  const pending = new Map();
  const listeners = new Map();
  const post = (msg) => handler.postMessage(JSON.stringify(msg));
  Object.defineProperty(window, "__ZORVIK_REPLY__", {
    value: (id, ok, value) => {
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      ok ? p.resolve(value) : p.reject(value);
    },
  });
  Object.defineProperty(window, "__ZORVIK_EVENT__", {
    value: (event, payload) => {
      for (const h of Array.from(listeners.get(event) || [])) {
        try { h(payload); } catch (e) { console.error(e); }
      }
    },
  });
  const invoke = (command, args) => new Promise((resolve, reject) => {
    const id = nonce + ":" + (++next);
    pending.set(id, { resolve, reject });
    try {
      post({ kind: "invoke", id, command: String(command), args: args === undefined ? {} : args });
    } catch (e) {
      pending.delete(id);
      reject(String(e));
    }
  });
  const listen = (event, handler) => {
    if (!listeners.has(event)) {
      listeners.set(event, new Set());
      try { post({ kind: "listen", event: String(event) }); } catch (e) { console.error(e); }
    }
    const set = listeners.get(event);
    const entry = (payload) => handler(payload);
    set.add(entry);
    return () => set.delete(entry);
  };
  const emit = (event, payload) => {
    try {
      post({ kind: "emit", event: String(event), payload: payload === undefined ? null : payload });
      return Promise.resolve();
    } catch (e) {
      return Promise.reject(String(e));
    }
  };
  const narrow = (event, keys) => {
    try {
      post({ kind: "narrow", event: String(event), keys: keys == null ? null : Array.from(keys, String) });
    } catch (e) {
      console.error(e);
    }
  };
  Object.defineProperty(window, "__ZORVIK__", { value: Object.freeze({ invoke, listen, emit, narrow }) });
})();)JS";

}  // namespace zorvik_app
