// A configured panel in the real shell, for tests that need one running: a
// scripted fake of the panel service on the loopback port baked into the page
// (it keeps the uploaded call strip and hands it back, as the real service
// does), the operator's sign-in through the overlay, the WebKit web process
// of a running shell, the speech log, and the waiting-list cards on screen.
import { existsSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startHttpServer } from './http.mjs';
import { descendants, waitFor } from './process.mjs';
import { typeSignIn, waitForSaveButton, waitForSignInForm } from './screen.mjs';
import { SERVICE_PORT, artifactsDir } from './shell.mjs';
import { near } from './x11.mjs';

export const PANEL_SLUG = 'ubs-teste';
export const PANEL_USER = 'recepcao';
// Plain letters and digits: xdotool types them reliably on a loaded machine.
export const PANEL_PASSWORD = 'senhaforte42';

// An attendance record of the unit "UBS Vila Nova" with high risk, so that its
// card carries the red border no other part of the screen has.
export function attendance(id, nome, status, extra = {}) {
  return {
    id_atendimento: id,
    nome_paciente: nome,
    status_atendimento: status,
    idade: 40,
    prioridade_risco: 2,
    classificacao_risco: 'ALTA',
    dt_inicio: '2026-12-15 07:30:00',
    unidade_saude: 'UBS Vila Nova',
    tipo_atendimento: 'CRM',
    ...extra,
  };
}

// The fake panel service at 127.0.0.1:SERVICE_PORT. `records` answers the
// polls; every call is kept in `calls` with the instant it arrived (`at`, ms).
export async function startPanelService({ port = SERVICE_PORT } = {}) {
  const service = { records: [], calls: [], strips: new Map(), signedIn: null };
  const cors = (record) => ({
    'Access-Control-Allow-Origin': record.headers.origin ?? '*',
    'Access-Control-Allow-Methods': 'POST, OPTIONS',
    'Access-Control-Allow-Headers': 'Content-Type',
  });
  const answer = (body) => {
    if (body.acao === 'login_painel') {
      service.signedIn = { user: body.user, pass: body.pass };
      return { success: true, slug: PANEL_SLUG };
    }
    if (body.acao === 'ler_dados_painel' && body.tipo === 'UNIDADES') {
      return { success: true, data: [{ no_unidade_saude: 'UBS Vila Nova' }] };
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
  const server = await startHttpServer((record) => {
    if (record.method === 'OPTIONS') return { status: 204, headers: cors(record) };
    let body;
    try {
      body = JSON.parse(record.body);
    } catch {
      body = {};
    }
    service.calls.push({ ...body, at: Date.now() });
    return { headers: cors(record), body: answer(body) };
  }, { port });
  Object.assign(service, server);
  service.callsSince = (at, predicate = () => true) => service.calls.filter((c) => c.at >= at && predicate(c));
  service.uploads = () => service.calls.filter((c) => c.acao === 'sincronizar');
  service.polls = () => service.calls.filter((c) => c.tipo === 'ATENDIMENTOS');
  return service;
}

// Signs in through the configuration overlay with the mouse and keyboard and
// starts the panel for all units; resolves once the panel polls.
export async function signInAndStart(desktop, service, { artifact = 'sign-in-failed' } = {}) {
  const x11 = desktop.x11;
  const since = Date.now();
  try {
    await typeSignIn(x11, await waitForSignInForm(x11), PANEL_USER, PANEL_PASSWORD);
    await waitFor(() => service.callsSince(since, (c) => c.tipo === 'UNIDADES').length, {
      timeoutMs: 20000,
      what: 'the sign-in and the unit list',
    });
    const button = await waitForSaveButton(x11, { timeoutMs: 10000, what: 'the "SALVAR E INICIAR" button' });
    await x11.click(button.x, button.y);
    await waitFor(() => service.callsSince(since, (c) => c.tipo === 'ATENDIMENTOS').length, {
      timeoutMs: 20000,
      what: 'the panel to start polling',
    });
  } catch (error) {
    await x11.saveScreenshot(join(artifactsDir, `${artifact}.png`));
    throw error;
  }
}

// The live WebKit web processes the shell started (their command name is cut
// to 15 characters by the kernel).
export async function webProcesses(shell) {
  return (await descendants(shell.pid)).filter((p) => p.name.startsWith('WebKitWebProces'));
}

// The one web process of a running shell, once there is exactly one.
export async function theWebProcess(shell, { timeoutMs = 30000 } = {}) {
  const [found] = await waitFor(
    async () => {
      const processes = await webProcesses(shell);
      return processes.length === 1 ? processes : null;
    },
    { timeoutMs, what: 'one web process of the shell' },
  );
  return found;
}

// The sentences the shell was asked to speak, from the file named by
// VORLANE_SPEECH_LOG: [{ at, text }].
export async function spokenSentences(file) {
  if (!existsSync(file)) return [];
  return (await readFile(file, 'utf8'))
    .split('\n')
    .filter(Boolean)
    .map((line) => {
      const tab = line.indexOf('\t');
      return { at: Number(line.slice(0, tab)), text: line.slice(tab + 1) };
    });
}

const CARD_RED = [211, 47, 47];

// How many red-bordered cards the waiting list shows: the most separate
// vertical runs of the red border colour found in any column of the list's
// side of the screen (right of the call pane, above the call strip).
export function redCards(shot) {
  const left = Math.round(shot.width * 0.42);
  const bottom = shot.height - 130;
  let most = 0;
  for (let x = left; x < shot.width; x += 3) {
    let runs = 0;
    let length = 0;
    for (let y = 0; y < bottom; y += 1) {
      if (near(shot.pixel(x, y), CARD_RED, 20)) {
        length += 1;
        if (length === 20) runs += 1;
      } else {
        length = 0;
      }
    }
    most = Math.max(most, runs);
  }
  return most;
}

const NOTICE_BLUE = [13, 71, 161];

// The share of the screen in the deep blue of the shell's own notice (which
// covers all of it) or of the page's call pane (which covers 42 %).
export function noticeShare(shot) {
  return shot.share((rgb) => near(rgb, NOTICE_BLUE, 6));
}
