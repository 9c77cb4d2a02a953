// The URL opener's page API, `window.__VORLANE__.opener`. It runs after the
// shell's bridge script, which defines `window.__VORLANE__.invoke`; the call is
// looked up when an operation runs, so the order of definition does not
// matter as long as the bridge exists by then.
(function () {
  'use strict';
  const api = (window.__VORLANE__ = window.__VORLANE__ || {});

  function invoke(command, args) {
    if (typeof api.invoke !== 'function') {
      return Promise.reject("the shell's bridge is not available in this page");
    }
    return api.invoke(command, args);
  }

  const opener = {
    // Opens `url` with the desktop's default handler; only mailto:, tel:,
    // http:// and https:// addresses are allowed.
    openUrl(url) {
      return invoke('opener:open_url', { url: String(url) });
    },
    // Shows one path or a list of paths selected in the file manager.
    revealItemInDir(pathOrPaths) {
      const paths = Array.isArray(pathOrPaths) ? pathOrPaths.map(String) : [String(pathOrPaths)];
      return invoke('opener:reveal_item_in_dir', { paths });
    },
    // Present for completeness; the shell refuses it.
    openPath(path) {
      return invoke('opener:open_path', { path: String(path) });
    },
  };
  Object.freeze(opener);
  Object.defineProperty(api, 'opener', { value: opener, enumerable: true });
})();
