// The shell's side of the bridge inside the page: runs in the shell's private
// script world of the main frame of its own origin, the only place where the
// message handler exists. It relays calls from the page world (DOM events with
// JSON text) to the shell and hands the answers back.
(() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const shell = handlers && handlers.vorlane;
  if (!shell) return;

  document.addEventListener('vorlane:call', (event) => {
    const message = event.detail;
    if (typeof message !== 'string') return;
    let id;
    try {
      id = JSON.parse(message).id;
    } catch {
      return;
    }
    const answer = (reply) =>
      document.dispatchEvent(
        new CustomEvent('vorlane:reply', { detail: JSON.stringify({ id, ...reply }) }),
      );
    shell.postMessage(message).then(
      (json) => answer({ ok: true, json: typeof json === 'string' ? json : null }),
      (error) => answer({ ok: false, error: error instanceof Error ? error.message : String(error) }),
    );
  });
})();
