// The page's side of the page-to-shell bridge: `window.__VORLANE__.invoke`.
//
// The page's own world has no message handler at all. Calls travel as JSON
// text in a DOM event to the shell's private script world, which exists only
// in the main frame of the shell's own origin and alone may talk to the shell;
// replies come back the same way. A foreign frame therefore has nothing to
// call, even if it reaches this document.
(() => {
  'use strict';
  if (window.__VORLANE__) return;

  const CALL_EVENT = 'vorlane:call';
  const REPLY_EVENT = 'vorlane:reply';
  const pending = new Map();
  let nextId = 1;

  document.addEventListener(REPLY_EVENT, (event) => {
    let reply;
    try {
      reply = JSON.parse(event.detail);
    } catch {
      return;
    }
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
      document.dispatchEvent(new CustomEvent(CALL_EVENT, { detail: message }));
    });
  }

  // Events emitted through the shell ("event:emit") reach the listeners
  // registered here, by the id the shell gave each of them.
  const listeners = new Map();
  document.addEventListener('vorlane:event', (event) => {
    let message;
    try {
      message = JSON.parse(event.detail);
    } catch {
      return;
    }
    const handler = listeners.get(message.id);
    if (handler) handler({ event: message.event, id: message.id, payload: message.payload });
  });

  async function listen(eventName, handler) {
    const id = await invoke('event:listen', { event: eventName });
    listeners.set(id, handler);
    return async () => {
      listeners.delete(id);
      await invoke('event:unlisten', { id });
    };
  }

  function emit(eventName, payload) {
    return invoke('event:emit', { event: eventName, payload });
  }

  // The object can gain members (the URL opener adds its own) but cannot be
  // replaced: assignments to the global are ignored rather than thrown, since
  // later scripts write `window.__VORLANE__ = window.__VORLANE__ || {}`.
  const api = { invoke, listen, emit };
  Object.defineProperty(window, '__VORLANE__', {
    get: () => api,
    set: () => {},
    configurable: false,
    enumerable: false,
  });
})();
