// Hands clicks on outside links to the URL opener, so the panel's window
// never navigates away from the panel. A primary click on a link that opens a
// new window (target "_blank", or Ctrl or Shift held) to an http, https,
// mailto or tel address is cancelled and opened by the desktop instead;
// everything else is left to the web view.
(function () {
  'use strict';
  const HANDED_OVER = ['http:', 'https:', 'mailto:', 'tel:'];

  function findLink(event) {
    const path = typeof event.composedPath === 'function' ? event.composedPath() : [];
    for (const node of path) {
      if (node && node.nodeType === 1 && node.tagName === 'A') {
        return node;
      }
    }
    return null;
  }

  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) {
      return;
    }
    const link = findLink(event);
    if (!link || !link.hasAttribute('href')) {
      return;
    }
    if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) {
      return;
    }
    let url;
    try {
      url = new URL(link.href);
    } catch (error) {
      return;
    }
    if (!HANDED_OVER.includes(url.protocol)) {
      return;
    }
    event.preventDefault();
    const api = window.__VORLANE__;
    if (api && api.opener) {
      // A refusal has nowhere to be shown in a kiosk; the click just does nothing.
      api.opener.openUrl(url.href).catch(() => {});
    }
  });
})();
