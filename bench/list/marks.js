// Page script of the waiting-list benchmark. It runs before the panel's own
// script and changes nothing the panel does: it only watches.
//
// For each poll answer ("ler_dados_painel" of "ATENDIMENTOS") it notes
// - `resposta`: the answer's body has been read as JSON (the moment the
//   panel's poll gets its records);
// - `atualizado`: Vue has rebuilt the waiting list and patched the page
//   (the root instance's `updated` hook for that answer's records), and how
//   many changes Vue made to the document for it (`mutacoes`, a figure that
//   the machine's load does not blur);
// - `layout`: style and layout of the patched page, forced at once so that
//   their cost is measured here and not hidden in the frame;
// - `quadro`: the next frame has been produced (a task posted from the next
//   animation frame runs after that frame's rendering).
// Each poll's figures go to `window.__benchList` and, when the bench gave a
// report address in `window.__VORLANE_BENCH__.reportUrl`, to that address.
(() => {
  'use strict';
  const results = [];
  window.__benchList = results;
  const originalFetch = window.fetch;
  const originalJson = Response.prototype.json;
  let pending = null;
  let watching = false;
  const changes = new MutationObserver(() => {});

  function report(entry) {
    const config = window.__VORLANE_BENCH__;
    if (!config || !config.reportUrl) return;
    // Plain text: a simple request, no preflight, and never one the panel sees.
    originalFetch.call(window, config.reportUrl, {
      method: 'POST',
      headers: { 'Content-Type': 'text/plain' },
      body: JSON.stringify(entry),
    }).catch(() => {});
  }

  function afterNextFrame(callback) {
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => callback(performance.now());
      channel.port2.postMessage(null);
    });
  }

  function watchVue() {
    if (watching || !window.app || typeof window.app.$on !== 'function') return;
    watching = true;
    window.app.$on('hook:updated', () => {
      const poll = pending;
      if (!poll || window.app.pacientes !== poll.records) return;
      pending = null;
      poll.atualizado = performance.now();
      const mutacoes = changes.takeRecords().length;
      changes.disconnect();
      void document.body.offsetHeight;
      poll.layout = performance.now();
      afterNextFrame((at) => {
        const entry = {
          registros: poll.records.length,
          cartoes: document.querySelectorAll('.card').length,
          mutacoes,
          leitura: poll.resposta - poll.chegada,
          script: poll.atualizado - poll.resposta,
          layout: poll.layout - poll.atualizado,
          quadro: at - poll.layout,
          total: at - poll.resposta,
        };
        results.push(entry);
        report(entry);
      });
    });
  }

  window.fetch = function fetch(input, init) {
    const body = init && typeof init.body === 'string' ? init.body : '';
    const isPoll = body.includes('"acao":"ler_dados_painel"') && body.includes('"tipo":"ATENDIMENTOS"');
    const answer = originalFetch.apply(this, arguments);
    if (!isPoll) return answer;
    watchVue();
    return answer.then((response) => {
      const chegada = performance.now();
      response.json = function json() {
        return originalJson.call(this).then((records) => {
          const data = records && Array.isArray(records.data) ? records.data : null;
          if (data) {
            changes.disconnect();
            changes.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
            pending = { records: data, chegada, resposta: performance.now() };
          }
          return records;
        });
      };
      return response;
    });
  };
})();
