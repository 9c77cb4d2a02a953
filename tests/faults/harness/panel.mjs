// What the fault tests share: the reference panel service run from its own
// executable (with its administration commands, which also work while it is
// stopped), signing in through the panel's overlay, reading what the shell
// was asked to say (VORLANE_SPEECH_LOG) and what the screen shows.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { setTimeout as pause } from 'node:timers/promises';
import { join } from 'node:path';
import {
  artifactsDir,
  near,
  repoRoot,
  requireBinary,
  run,
  SERVICE_PORT,
  startProcess,
  waitFor,
  waitForSaveButton,
  waitForSignInForm,
} from '../../e2e/harness/index.mjs';

export const SERVICE_BIN = process.env.VORLANE_SERVICE_BIN ?? join(repoRoot, 'build/service/vorlane-service');
export const PANEL_PATH = '/sincronizar/painel.php';
export const UNIT = 'UBS Vila Nova';
// The strip of a panel that shows all units.
export const HISTORY_KEY = 'HISTORICO_GERAL';
// Plain letters and digits: xdotool types them reliably on a loaded machine.
export const USER = 'recepcao';
export const PASSWORD = 'senhaforte42';

// The reference service with a database of its own in a temporary folder:
// one account with one unit, created through the administration commands.
export class ReferenceService {
  static async create({ port = SERVICE_PORT, user = USER, password = PASSWORD, units = [UNIT] } = {}) {
    const service = new ReferenceService();
    service.folder = await mkdtemp(join(tmpdir(), 'vorlane-faults-'));
    service.db = join(service.folder, 'service.db');
    service.user = user;
    service.requestedPort = port;
    const account = await service.admin(['add-account', '--db', service.db, '--user', user], `${password}\n`);
    service.slug = account.trim();
    for (const unit of units) await service.admin(['add-unit', '--db', service.db, '--user', user, '--unit', unit]);
    return service;
  }

  async admin(args, input) {
    const result = await run(requireBinary(SERVICE_BIN), args, { env: process.env, input });
    if (result.code !== 0) throw new Error(`vorlane-service ${args[0]} failed: ${result.stderr}`);
    return result.stdout;
  }

  // Inserts or replaces records by id, whether or not the service is running.
  async putRecords(records) {
    await this.admin(['put-records', '--db', this.db, '--user', this.user], JSON.stringify(records));
  }

  // Starts serving and resolves once it accepts connections; `readyAt` is
  // the wall-clock time (ms) at which it said so.
  async start() {
    const handle = startProcess(requireBinary(SERVICE_BIN), [
      'serve',
      '--listen',
      `127.0.0.1:${this.requestedPort}`,
      '--db',
      this.db,
    ]);
    const listening = /listening on (http:\/\/127\.0\.0\.1:(\d+)\S*)/;
    await waitFor(() => listening.test(handle.stdout) || handle.exitStatus, {
      timeoutMs: 20000,
      intervalMs: 20,
      what: 'the reference service to listen',
    });
    if (handle.exitStatus) {
      throw new Error(`the reference service needs 127.0.0.1:${this.requestedPort}: ${handle.stderr}`);
    }
    this.readyAt = Date.now();
    const [, url, port] = listening.exec(handle.stdout);
    this.url = url;
    this.port = Number(port);
    this.handle = handle;
    return this;
  }

  async stop() {
    if (!this.handle) return null;
    const status = await this.handle.stop('SIGTERM');
    this.handle = null;
    return status;
  }

  // One request of the panel protocol straight to the service.
  async post(body) {
    const response = await fetch(this.url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
    return response.json();
  }

  // The call strip stored for the panel of all units.
  async strip() {
    const answer = await this.post({ acao: 'ler_dados_painel', slug: this.slug, tipo: HISTORY_KEY });
    assert.equal(answer.success, true, `history read: ${JSON.stringify(answer)}`);
    return answer.data;
  }

  async remove() {
    await this.stop();
    await rm(this.folder, { recursive: true, force: true });
  }
}

// An attendance record of the one unit, as a reception system sends it.
export function record(id, nome, status, extra = {}) {
  return {
    id_atendimento: id,
    nome_paciente: nome,
    status_atendimento: status,
    idade: 40,
    prioridade_risco: 5,
    classificacao_risco: 'BAIXA',
    dt_inicio: `2026-12-15 07:${String(10 + (id % 50)).padStart(2, '0')}:00`,
    unidade_saude: UNIT,
    tipo_atendimento: 'CRM',
    ...extra,
  };
}

// Signs in through the overlay with the keyboard, as an operator would, keeps
// "Geral (Todas)" and presses "SALVAR E INICIAR". `isPolling()` tells when
// the panel has started polling. On a loaded machine xdotool now and then
// loses keystrokes; the service then refuses the sign-in with a message box,
// which is closed, and the operator types both fields again.
export async function signInAndStart(desktop, isPolling, { user = USER, password = PASSWORD, keyDelayMs = 80 } = {}) {
  const x11 = desktop.x11;
  try {
    const fields = await waitForSignInForm(x11);
    let button = null;
    for (let attempt = 1; !button; attempt += 1) {
      for (const field of fields) {
        await x11.click(field.x, field.y);
        await x11.key('ctrl+a', 'BackSpace');
      }
      // Keys are given a little more slowly than the e2e harness does: a
      // loaded machine, or the soak run's fast-clock page that redraws many
      // times a second, otherwise drops some of them.
      for (const [field, text] of [[fields[0], user], [fields[1], password]]) {
        await x11.click(field.x, field.y);
        await run('xdotool', ['type', '--delay', String(keyDelayMs), text], { env: desktop.env });
      }
      await x11.key('Return');
      try {
        // The reference service hashes the password (Argon2id) before it answers.
        button = await waitForSaveButton(x11, {
          timeoutMs: attempt < 3 ? 30000 : 60000,
          intervalMs: 500,
          what: 'the unit choice with "SALVAR E INICIAR" after signing in',
        });
      } catch (error) {
        if (attempt >= 3) throw error;
        // The refusal's message box has the focus; Return closes it.
        await x11.key('Return');
        await pause(1000);
      }
    }
    await x11.click(button.x, button.y);
    await waitFor(isPolling, { timeoutMs: 30000, what: 'the panel to start polling' });
  } catch (error) {
    await x11.saveScreenshot(join(artifactsDir, 'faults-sign-in-failed.png'));
    throw error;
  }
}

// What the shell was asked to say: one { at, text } per sentence, in order.
export async function spoken(logFile) {
  if (!existsSync(logFile)) return [];
  return (await readFile(logFile, 'utf8'))
    .split('\n')
    .filter(Boolean)
    .map((line) => {
      const tab = line.indexOf('\t');
      return { at: Number(line.slice(0, tab)), text: line.slice(tab + 1) };
    });
}

export function announcement(nome, destino) {
  return `Atenção paciente: ${nome}. Comparecer ao: ${destino}`;
}

// How often each sentence was said.
export function countBy(lines) {
  const counts = new Map();
  for (const { text } of lines) counts.set(text, (counts.get(text) ?? 0) + 1);
  return counts;
}

// Colours and places of the panel on a screen of the desktop's size (the
// page's style sheet): the call pane is the left 42 %, the list the rest
// above the 124 px strip, the clock at the list's top right.
const RISK_COLOURS = [
  [211, 47, 47],
  [251, 192, 45],
  [56, 142, 60],
  [25, 118, 210],
];
const STRIP_HEIGHT = 124;
export const SAVE_BUTTON = [76, 175, 80];

export function regions({ width, height }) {
  const listLeft = Math.round(width * 0.42) + 30;
  return {
    listLeft,
    listTop: 0,
    listBottom: height - STRIP_HEIGHT,
    clock: { x: Math.round(width * 0.75), y: 0, width: width - Math.round(width * 0.75), height: 110 },
  };
}

// The cards of the waiting list, counted by their risk-coloured left borders.
export function countCards(shot, area) {
  let cards = 0;
  let rows = 0;
  for (let y = area.listTop; y < area.listBottom; y += 1) {
    let coloured = false;
    for (let x = area.listLeft; x < area.listLeft + 40 && !coloured; x += 2) {
      const rgb = shot.pixel(x, y);
      coloured = RISK_COLOURS.some((colour) => near(rgb, colour, 10));
    }
    rows = coloured ? rows + 1 : 0;
    if (rows === 20) cards += 1;
  }
  return cards;
}

// The pixels of a rectangle, to tell whether it changed between two shots.
export function pixelsOf(shot, { x, y, width, height }) {
  const values = [];
  for (let row = y; row < y + height; row += 2) {
    for (let col = x; col < x + width; col += 2) values.push(shot.pixel(col, row).join(','));
  }
  return values.join(';');
}

// Waits until the list shows `count` cards.
export async function waitForCards(x11, area, count, what) {
  return waitFor(async () => countCards(await x11.screenshot(), area) === count, {
    timeoutMs: 30000,
    intervalMs: 500,
    what: `${count} cards in the waiting list (${what})`,
  });
}

// A seeded source of numbers in [0, 1) (mulberry32), so that a run with random
// delays or a random day can be replayed exactly from its seed.
export function randomSource(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
