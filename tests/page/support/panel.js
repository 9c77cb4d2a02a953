// Opens the panel page in a fresh Chromium context: served from a loopback
// origin, Vue 2 and the web font routed to local answers (the machine has no
// internet), the shell and speech fakes in place, and Playwright's clock
// installed and paused so that the page's timers move only when a test says.
import { before, after, afterEach } from 'node:test';
import { readFile, mkdir } from 'node:fs/promises';
import path from 'node:path';
import { pageFakes } from './page-fakes.js';
import { pageProbe } from './probe.js';
import { pageServiceUrl, startPageServer, VUE_FILE, ARTIFACT_DIR } from './page-server.js';
import { launchChromium, viewportName } from './chromium.js';

// 08:00 on a Friday in São Paulo, the panel's own time zone.
export const MORNING = new Date('2025-03-14T08:00:00-03:00');
export const MORNING_DATE_TEXT = '14/03/2025';
export const TIME_ZONE = 'America/Sao_Paulo';

const isLoopback = (url) => ['127.0.0.1', 'localhost', '[::1]'].includes(new URL(url).hostname);

// Local storage of a panel that has been set up: signed in as `user`, running
// with `slug` and `unit` (null for all units) and the overlay's other
// `choices` (such as { paletaAcessivel: true }), and already past today's day
// check, so the first clock tick does not clear the strip.
export function configuredStorage({ slug, unit = null, user = 'recepcao', date = MORNING_DATE_TEXT, choices = {} }) {
  return {
    painel_v5: JSON.stringify({ slug, unidadeNome: unit, ...choices }),
    c_user: user,
    data_ultimo_uso: date,
  };
}

// A fresh Chromium context as the panel's machine: Brazilian locale and time
// zone, and `storage` ({ key: text }) in the local storage of `origin`.
export function newPanelContext(browser, { viewport, origin, storage = {} }) {
  return browser.newContext({
    viewport,
    locale: 'pt-BR',
    timezoneId: TIME_ZONE,
    storageState: {
      cookies: [],
      origins: [{ origin, localStorage: Object.entries(storage).map(([name, value]) => ({ name, value })) }],
    },
  });
}

// Options:
//   viewport  { width, height }
//   origin    the page server's origin
//   storage   local storage entries to start with, { key: text }
//   service   a FakeService to answer the page's service address, or null to
//             let requests go to whatever address the page holds
//   password  the password the fake shell keeps in its credential store
//   cdn       false to make the CDN unreachable
//   now       the fake clock's start
// Resolves to { context, page }.
export async function openPanel(
  browser,
  { viewport, origin, storage = {}, service = null, password = '', cdn = true, now = MORNING }
) {
  const context = await newPanelContext(browser, { viewport, origin, storage });
  // Routes registered later take precedence: first refuse everything off the
  // machine, then answer the two outside resources the page asks for.
  await context.route(
    (url) => !isLoopback(url.href),
    (route) => route.abort('internetdisconnected')
  );
  const vue = await readFile(VUE_FILE);
  await context.route('https://cdn.jsdelivr.net/**', (route) =>
    cdn
      ? route.fulfill({ status: 200, contentType: 'text/javascript', body: vue })
      : route.abort('internetdisconnected')
  );
  await context.route('https://fonts.googleapis.com/**', (route) =>
    route.fulfill({ status: 200, contentType: 'text/css', body: '' })
  );
  if (service) await service.attach(context, await pageServiceUrl());
  await context.addInitScript(pageFakes, { password });
  await context.addInitScript(pageProbe);

  const page = await context.newPage();
  // The installed clock runs on from its start time until it is paused, so
  // it starts a minute early: pausing at `now` is then never in the past.
  await page.clock.install({ time: new Date(now.getTime() - 60000) });
  await page.clock.pauseAt(now);
  await page.goto(`${origin}/index.html`);
  await waitFor(page, () => Boolean(window.app && window.app.$el));
  return { context, page };
}

// Polls a predicate in the page until it holds. This is a wait, not a timing
// assertion: the deadline only keeps a broken page from hanging the run.
export async function waitFor(page, predicate, arg, { timeoutMs = 10000, what = predicate.toString() } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await page.evaluate(predicate, arg)) return;
    if (Date.now() > deadline) throw new Error(`page never reached: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// Advances the page's clock and lets Vue draw what the timers changed.
export async function advance(page, ms) {
  await page.clock.runFor(ms);
  await page.evaluate(() => new Promise((resolve) => window.app.$nextTick(resolve)));
}

export async function saveScreenshot(page, state, viewport) {
  await mkdir(ARTIFACT_DIR, { recursive: true });
  const file = path.join(ARTIFACT_DIR, `${state}-${viewportName(viewport)}.png`);
  await page.screenshot({ path: file });
  return file;
}

// An attendance record as the panel service sends it.
export function record(
  id,
  nome,
  {
    status = 'AGUARDANDO',
    risco = 1,
    classe = 'NÃO CLASSIFICADO',
    idade = 35,
    chegada = '2025-03-14 07:30:00',
    unidade = 'UBS Vila Nova',
    tipo = 'CRM',
  } = {}
) {
  return {
    id_atendimento: id,
    nome_paciente: nome,
    status_atendimento: status,
    idade,
    prioridade_risco: risco,
    classificacao_risco: classe,
    dt_inicio: chegada,
    unidade_saude: unidade,
    tipo_atendimento: tipo,
  };
}

// A call record for the strip as the page uploads it.
export const call = (id, nome, destino, risco = 1) => ({
  ...record(id, nome, { status: 'EM ATENDIMENTO', risco }),
  destino,
});

// "#d32f2f" -> "rgb(211, 47, 47)", the form computed styles report colours in.
export function rgb(hex, alpha) {
  const [r, g, b] = [1, 3, 5].map((at) => parseInt(hex.slice(at, at + 2), 16));
  return alpha === undefined ? `rgb(${r}, ${g}, ${b})` : `rgba(${r}, ${g}, ${b}, ${alpha})`;
}

export const px = (text) => Number.parseFloat(text);

// Registers what one suite of screen tests needs, inside its describe():
// a browser and a page server for the whole suite, and a fresh context for
// each test, closed when the test ends. `open(options)` opens the panel as
// openPanel does, at the suite's viewport, and resolves to the page.
export function panelSuite(viewport) {
  const suite = { browser: null, server: null, context: null };
  before(async () => {
    [suite.browser, suite.server] = await Promise.all([launchChromium(), startPageServer()]);
  });
  afterEach(async () => {
    await suite.context?.close();
    suite.context = null;
  });
  after(async () => {
    await suite.browser?.close();
    await suite.server?.close();
  });
  suite.open = async (options) => {
    const opened = await openPanel(suite.browser, { viewport, origin: suite.server.origin, ...options });
    suite.context = opened.context;
    return opened.page;
  };
  return suite;
}
