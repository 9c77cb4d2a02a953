// Added by the bench shell (vorlane-page-bench) ahead of every other script of the
// panel page; never part of the product. The run writes its settings over
// SOAK_SETTINGS before handing this file to the shell.
//
// 1. The page's day runs `speed` times faster: `Date` (with no argument, and
//    Date.now) reads a simulated wall clock that started at `simStart` when
//    the real clock read `realStart`, and every delay of setTimeout and
//    setInterval is divided by `speed`. Both derive from the real wall clock,
//    so the run and a page that was reloaded after a crash agree on the
//    simulated time. Date objects built from explicit values are untouched.
// 2. A request the page gives up on gets some real time first (see below).
// 3. Once a real second the page's state is sent to the run (`reportUrl`) as
//    plain text (no preflight), with the real timers kept aside here.
(() => {
  const SOAK_SETTINGS = { speed: 1, realStart: 0, simStart: 0, reportUrl: '' };
  const { speed, realStart, simStart, reportUrl } = SOAK_SETTINGS;
  const RealDate = Date;
  const realNow = RealDate.now.bind(RealDate);
  const simNow = () => Math.floor(simStart + (realNow() - realStart) * speed);

  class SimulatedDate extends RealDate {
    constructor(...args) {
      if (args.length === 0) super(simNow());
      else super(...args);
    }

    static now() {
      return simNow();
    }
  }
  // `Date()` called as a function gives the current time as text.
  const DateFunction = new Proxy(SimulatedDate, {
    apply: () => new SimulatedDate().toString(),
  });
  Object.defineProperty(window, 'Date', { value: DateFunction, configurable: true, writable: true });

  const realSetTimeout = window.setTimeout.bind(window);
  const realSetInterval = window.setInterval.bind(window);
  const scaled = (ms) => Math.max(0, (Number(ms) || 0) / speed);
  window.setTimeout = (handler, ms, ...rest) => realSetTimeout(handler, scaled(ms), ...rest);
  window.setInterval = (handler, ms, ...rest) => realSetInterval(handler, scaled(ms), ...rest);

  // The network, the service and its password hashing (at sign-in and on
  // every strip upload) take their real time, so a request the page gives up
  // on after its scaled time limit is abandoned only once it has had
  // `ATTEMPT_REAL_MS` of real time: a sign-in is not cut off before the
  // service could answer it, and the requests under way at once stay as few
  // as in a real panel (a poll every 2 s, each given at most 10 s).
  const ATTEMPT_REAL_MS = 3000;
  const realFetch = window.fetch.bind(window);
  window.fetch = (input, init) => {
    const pageSignal = init && init.signal;
    if (!pageSignal) return realFetch(input, init);
    const own = new AbortController();
    const startedAt = realNow();
    pageSignal.addEventListener(
      'abort',
      () => realSetTimeout(() => own.abort(pageSignal.reason), Math.max(0, startedAt + ATTEMPT_REAL_MS - realNow())),
      { once: true },
    );
    return realFetch(input, Object.assign({}, init, { signal: own.signal }));
  };

  if (!reportUrl) return;
  const loadedAt = realNow();

  function pageState() {
    const app = window.app;
    if (!app) return { loadedAt, booted: false };
    const anterior = app.pacientesAnterior || {};
    const chaves = Object.keys(anterior);
    let anteriorChars = 0;
    for (const chave of chaves) anteriorChars += chave.length + String(anterior[chave]).length;
    let storageChars = 0;
    try {
      for (let i = 0; i < localStorage.length; i += 1) {
        const key = localStorage.key(i);
        storageChars += key.length + (localStorage.getItem(key) || '').length;
      }
    } catch (error) {
      storageChars = -1;
    }
    return {
      loadedAt,
      booted: true,
      sim: simNow(),
      slug: app.config && app.config.slug,
      relogio: app.relogio,
      pacientes: Array.isArray(app.pacientes) ? app.pacientes.length : -1,
      listaOrdenada: app.listaOrdenada.length,
      anteriorEntries: chaves.length,
      anteriorChars,
      filaAudio: app.filaAudio.length,
      estaFalando: app.estaFalando,
      ultimosChamados: app.ultimosChamados.length,
      chaves: app.historicoVoz.chaves.length,
      storageChars,
      domNodes: document.getElementsByTagName('*').length,
      showConfig: app.showConfig,
    };
  }

  realSetInterval(() => {
    let body;
    try {
      body = JSON.stringify(pageState());
    } catch (error) {
      body = JSON.stringify({ loadedAt, error: String(error) });
    }
    realFetch(reportUrl, { method: 'POST', body, credentials: 'omit' }).catch(() => {});
  }, 1000);
})();
