// Bench-only, added to a copy of the panel page (never to the product's page).
(function () {
  'use strict';
  var REPORT_URL = '@BENCH_REPORT_URL@';

  // A panel that an operator has configured for all units of the bench's
  // account, so the page starts polling at once instead of asking to sign in.
  try {
    if (!window.localStorage.getItem('painel_v5')) {
      window.localStorage.setItem('painel_v5', JSON.stringify({ slug: 'bench', unidadeNome: null }));
    }
  } catch (error) {
    // Without storage the page shows its sign-in form; the bench notices.
  }

  function report(name) {
    var body = JSON.stringify({ name: name, at: Date.now(), sincePageStart: performance.now() });
    // A simple request needs no preflight, so it works from any page origin.
    fetch(REPORT_URL, { method: 'POST', mode: 'no-cors', body: body }).catch(function () {});
  }

  // The page assigns its Vue instance to window.app once the instance has
  // mounted. The first animation frame after that is the frame that shows the
  // panel; the frame after it starts once the first one has been painted.
  var app;
  Object.defineProperty(window, 'app', {
    configurable: true,
    enumerable: true,
    get: function () {
      return app;
    },
    set: function (value) {
      app = value;
      window.requestAnimationFrame(function () {
        window.requestAnimationFrame(function () {
          report('first-paint');
        });
      });
    },
  });
})();
