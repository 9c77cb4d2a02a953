// The page's side of the page-to-shell bridge on Windows:
// `window.__VORLANE__.invoke`. Calls go to the shell as JSON text with
// `chrome.webview.postMessage`; the shell answers with a web message that
// carries the call's id. Only the top document of the shell's own origin gets
// the bridge, and the shell itself ignores messages from any other document.
(() => {
  'use strict';
  if (window.top !== window || location.origin !== 'http://vorlane.localhost') return;
  if (window.__VORLANE__ || !window.chrome || !window.chrome.webview) return;
  const webview = window.chrome.webview;
  const pending = new Map();
  let nextId = 1;

  webview.addEventListener('message', (event) => {
    const reply = event.data;
    if (!reply || typeof reply !== 'object') return;
    const call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (!reply.ok) {
      call.reject(reply.error);
      return;
    }
    // `json` is the reply as JSON text, or null when the command answered
    // nothing (the promise then resolves with undefined).
    try {
      call.resolve(reply.json === null ? undefined : JSON.parse(reply.json));
    } catch (error) {
      call.reject(String(error));
    }
  });

  function invoke(command, args) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      let message;
      try {
        message = JSON.stringify({ id, command: String(command), args: args === undefined ? {} : args });
      } catch (error) {
        reject(`invalid args for command \`${command}\`: ${error}`);
        return;
      }
      pending.set(id, { resolve, reject });
      webview.postMessage(message);
    });
  }

  // The object can gain members (the URL opener adds its own) but cannot be
  // replaced: assignments to the global are ignored rather than thrown, since
  // later scripts write `window.__VORLANE__ = window.__VORLANE__ || {}`.
  const api = { invoke };
  Object.defineProperty(window, '__VORLANE__', {
    get: () => api,
    set: () => {},
    configurable: false,
    enumerable: false,
  });
})();
