// The test account and the scripted fake of the panel service that the page
// of the real shell talks to on the loopback port baked into it: it keeps the
// uploaded call strip and hands it back, as the real service does.
import { startHttpServer } from './http.mjs';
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

const cors = (record) => ({
  'Access-Control-Allow-Origin': record.headers.origin ?? '*',
  'Access-Control-Allow-Methods': 'POST, OPTIONS',
  'Access-Control-Allow-Headers': 'Content-Type',
});

// The fake panel service at 127.0.0.1:SERVICE_PORT. Any sign-in is accepted;
// the uploads must then carry exactly the name and password signed in with.
// `records` answers the polls; every call is kept in `calls` with the instant
// it arrived (`at`, ms). Setting `loginError` makes every sign-in fail with
// that message. `reset()` forgets calls, strips and the sign-in between tests.
export async function startPanelService({ port = SERVICE_PORT } = {}) {
  const service = { records: [], calls: [], strips: new Map(), signedIn: null, loginError: null };
  const answer = (body) => {
    if (body.acao === 'login_painel' && service.loginError) {
      return { success: false, error: service.loginError };
    }
    if (body.acao === 'login_painel') {
      service.signedIn = { user: body.user, pass: body.pass };
      return { success: true, slug: PANEL_SLUG };
    }
    if (body.acao === 'ler_dados_painel' && body.tipo === 'UNIDADES') {
      return { success: true, data: [{ no_unidade_saude: PANEL_UNIT }] };
    }
    if (body.acao === 'ler_dados_painel' && body.tipo === 'ATENDIMENTOS') {
      return { success: true, data: service.records };
    }
    if (body.acao === 'ler_dados_painel') {
      return { success: true, data: service.strips.get(body.tipo) ?? [] };
    }
    if (body.acao === 'sincronizar') {
      const auth = body.auth ?? {};
      const signedIn = service.signedIn;
      if (!signedIn || auth.user !== signedIn.user || auth.pass !== signedIn.pass) {
        return { success: false, error: 'credenciais inválidas' };
      }
      service.strips.set(body.tipo_dado, body.dados);
      return { success: true };
    }
    return { success: false, error: 'ação desconhecida' };
  };
  let server;
  try {
    server = await startHttpServer(
      (record) => {
        if (record.method === 'OPTIONS') return { status: 204, headers: cors(record) };
        let body;
        try {
          body = JSON.parse(record.body);
        } catch {
          body = {};
        }
        service.calls.push({ ...body, at: Date.now() });
        return { headers: cors(record), body: answer(body) };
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
  service.polls = () => service.calls.filter((c) => c.tipo === 'ATENDIMENTOS');
  // A probe for signInAndStart: true once the panel polls after this moment.
  service.pollingFromNow = () => {
    const since = Date.now();
    return () => service.callsSince(since, (c) => c.tipo === 'ATENDIMENTOS').length > 0;
  };
  return service;
}
