// The test account and the scripted fake of the panel service that the page
// of the real shell talks to on the loopback port baked into it: it keeps the
// uploaded call strip and hands it back, as the real service does.
import { startHttpServer, wallClockMs } from './http.mjs';
import { waitFor } from './process.mjs';
import { SERVICE_PORT } from './shell.mjs';

// The account every real-process test signs in with. Plain letters and
// digits: xdotool cannot type every character reliably on a loaded machine
// (accents in the stored password are covered by the keyring tests).
export const PANEL_SLUG = 'ubs-teste';
export const PANEL_USER = 'recepcao';
export const PANEL_PASSWORD = 'senhaforte42';
export const PANEL_UNIT = 'UBS Vila Nova';
// The call strip of a panel that shows all units.
export const HISTORY_KEY = 'HISTORICO_GERAL';

// An attendance record of the unit, as a reception system sends it: high risk
// ("ALTA"), so that its card carries the red border no other part of the
// screen has, and an arrival time that follows the id.
export function attendance(id, nome, status, extra = {}) {
  return {
    id_atendimento: id,
    nome_paciente: nome,
    status_atendimento: status,
    idade: 40,
    prioridade_risco: 2,
    classificacao_risco: 'ALTA',
    dt_inicio: `2026-12-15 07:${String(10 + (id % 50)).padStart(2, '0')}:00`,
    unidade_saude: PANEL_UNIT,
    tipo_atendimento: 'CRM',
    ...extra,
  };
}

// CORS as the reference service answers it: any origin (the page comes from
// "vorlane://localhost" in the shell, from a file or a loopback origin in
// Chromium), a preflight's answer kept for 10 minutes, and loopback callable
// from another address space.
function cors(record) {
  const headers = {
    'Access-Control-Allow-Origin': record.headers.origin ?? '*',
    'Access-Control-Allow-Methods': 'POST, OPTIONS',
    'Access-Control-Allow-Headers': 'Content-Type',
    Vary: 'Origin',
  };
  if (record.method !== 'OPTIONS') return headers;
  return {
    ...headers,
    'Access-Control-Max-Age': '600',
    ...(record.headers['access-control-request-private-network'] === 'true'
      ? { 'Access-Control-Allow-Private-Network': 'true' }
      : {}),
  };
}

// The fake panel service at 127.0.0.1:SERVICE_PORT (or `port`).
// - Any sign-in is accepted (unless `loginError` is set: then every sign-in
//   fails with that message); uploads must then carry exactly the name and
//   password signed in with, or any upload is taken with `anyUpload` (for a
//   panel started from a stored configuration without signing in).
// - `records` answers the polls: an array, or a function of the poll's number
//   giving one; it may be replaced at any time. `units` are the unit names.
// - Every call is kept in `calls` with the instant it arrived (`at`, ms) and
//   its origin; every answered poll in `polls` with the arrival time of its
//   request and the time its answer was written (wallClockMs), the records
//   answered and the answer's size.
// - Reports of page scripts (POST /bench/report, plain-text JSON so that no
//   preflight is needed) go to `reports`, each with its `receivedAt`.
// `reset()` forgets calls, strips and the sign-in between tests.
export async function startPanelService({
  port = SERVICE_PORT,
  records = [],
  units = [PANEL_UNIT],
  anyUpload = false,
} = {}) {
  const service = {
    records,
    calls: [],
    polls: [],
    reports: [],
    strips: new Map(),
    signedIn: null,
    loginError: null,
  };
  const mayUpload = (auth = {}) =>
    anyUpload || (service.signedIn && auth.user === service.signedIn.user && auth.pass === service.signedIn.pass);
  const answer = (body, record) => {
    if (body.acao === 'login_painel' && service.loginError) {
      return { body: { success: false, error: service.loginError } };
    }
    if (body.acao === 'login_painel') {
      service.signedIn = { user: body.user, pass: body.pass };
      return { body: { success: true, slug: PANEL_SLUG } };
    }
    if (body.acao === 'ler_dados_painel' && body.tipo === 'UNIDADES') {
      return { body: { success: true, data: units.map((no_unidade_saude) => ({ no_unidade_saude })) } };
    }
    if (body.acao === 'ler_dados_painel' && body.tipo === 'ATENDIMENTOS') {
      const answered =
        typeof service.records === 'function' ? service.records(service.polls.length) : service.records;
      const poll = { arrivedAt: record.arrivedAt, origin: record.headers.origin ?? 'none', records: answered };
      return {
        body: { success: true, data: answered },
        sent: (payload) => service.polls.push({ ...poll, answeredAt: wallClockMs(), bytes: payload.length }),
      };
    }
    if (body.acao === 'ler_dados_painel') {
      return { body: { success: true, data: service.strips.get(body.tipo) ?? [] } };
    }
    if (body.acao === 'sincronizar') {
      if (!mayUpload(body.auth)) return { body: { success: false, error: 'credenciais inválidas' } };
      service.strips.set(body.tipo_dado, body.dados);
      return { body: { success: true } };
    }
    return { body: { success: false, error: 'ação desconhecida' } };
  };
  const parse = (text) => {
    try {
      return JSON.parse(text) ?? {};
    } catch {
      return {};
    }
  };
  let server;
  try {
    server = await startHttpServer(
      (record) => {
        if (record.method === 'OPTIONS') return { status: 204, headers: cors(record) };
        const body = parse(record.body);
        if (record.url.startsWith('/bench/report')) {
          service.reports.push({ ...body, receivedAt: Date.now() });
          return { status: 204, headers: cors(record) };
        }
        service.calls.push({ ...body, at: Date.now(), origin: record.headers.origin ?? 'none' });
        return { headers: cors(record), ...answer(body, record) };
      },
      { port },
    );
  } catch (error) {
    throw new Error(`the fake panel service: ${error.message}`, { cause: error });
  }
  Object.assign(service, server);
  service.reset = () => {
    service.calls.length = 0;
    service.strips.clear();
    service.signedIn = null;
  };
  service.callsSince = (at, predicate = () => true) => service.calls.filter((c) => c.at >= at && predicate(c));
  service.uploads = () => service.calls.filter((c) => c.acao === 'sincronizar');
  // A probe for signInAndStart: true once the panel polls after this moment.
  service.pollingFromNow = () => {
    const since = Date.now();
    return () => service.callsSince(since, (c) => c.tipo === 'ATENDIMENTOS').length > 0;
  };
  // The first report named `name` received after `since` (ms since the epoch).
  service.waitForReport = (name, since, { timeoutMs = 60000 } = {}) =>
    waitFor(() => service.reports.find((r) => r.name === name && r.receivedAt >= since), {
      timeoutMs,
      intervalMs: 20,
      what: `the page's "${name}" report`,
    });
  return service;
}
