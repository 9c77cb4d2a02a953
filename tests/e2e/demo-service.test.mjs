// The real shell against the real reference service in demo mode, the way the
// README's main command puts them together, checked only from outside both
// programs:
// - `vorlane-service serve --demo` runs on 127.0.0.1:8787 (the address the
//   page was built with) with its own database, a fixed seed and a fast pace,
//   so simulated patients arrive and are called within seconds;
// - the shell runs under Xvfb with openbox, an unlocked keyring and a
//   PulseAudio null sink whose monitor is recorded;
// - an operator signs in through the overlay with the demo account printed by
//   the service ("demo" / "demo"), keeps "Geral (Todas)" and presses
//   "SALVAR E INICIAR";
// - then the waiting list appears as cards, a simulated call takes the call
//   pane and the strip, the strip comes back from the service under the
//   history key of all units (so the upload carried the password from the
//   keyring), and the recording holds the chime and the speech.
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as pause } from 'node:timers/promises';
import {
  Desktop,
  artifactsDir,
  launchShell,
  loudnessFrames,
  near,
  readRecording,
  repoRoot,
  requireBinary,
  SERVICE_PORT,
  startProcess,
  typeSignIn,
  waitFor,
  waitForSaveButton,
  waitForSignInForm,
} from './harness/index.mjs';

const SERVICE_ADDRESS = `127.0.0.1:${SERVICE_PORT}`;
const SERVICE_BIN = process.env.VORLANE_SERVICE_BIN ?? join(repoRoot, 'build/service/vorlane-service');
const DEMO_USER = 'demo';
const DEMO_PASSWORD = 'demo';
// The strip of a panel that shows all units.
const HISTORY_KEY = 'HISTORICO_GERAL';
const DEMO_UNITS = ['UBS Vila Nova', 'UBS São João'];

// Colours of the page (its style sheet).
const NAME_YELLOW = [255, 202, 40];
const STRIP_ITEM = [55, 71, 79];
const RISK_COLOURS = [
  [211, 47, 47],
  [251, 192, 45],
  [56, 142, 60],
  [25, 118, 210],
];
// The last-calls strip along the bottom: 120 px and its 4 px top border.
const STRIP_HEIGHT = 124;

// Starts the demo service on the page's address and reads the slug of the
// demo account from what it prints.
async function startDemoService() {
  const folder = await mkdtemp(join(tmpdir(), 'vorlane-e2e-demo-'));
  const handle = startProcess(
    requireBinary(SERVICE_BIN),
    [
      'serve',
      '--demo',
      '--listen',
      SERVICE_ADDRESS,
      '--db',
      join(folder, 'vorlane-service.db'),
      '--pace',
      '1',
      '--seed',
      '20261215',
    ],
    { env: { ...process.env, VORLANE_DEMO_PASSWORD: DEMO_PASSWORD } },
  );
  const url = `http://${SERVICE_ADDRESS}/sincronizar/painel.php`;
  try {
    await waitFor(() => handle.stdout.includes(`listening on ${url}`) || handle.exitStatus, {
      what: 'the demo service to listen',
    });
    if (handle.exitStatus) {
      throw new Error(`the demo service needs ${SERVICE_ADDRESS} and ended: ${handle.stderr}`);
    }
  } catch (error) {
    await handle.stop();
    await rm(folder, { recursive: true, force: true });
    throw error;
  }
  const [, slug] = /\(slug ([0-9a-f]+)\)/.exec(handle.stdout) ?? [];
  return {
    slug,
    handle,
    // One request of the panel protocol, as any client on the machine sends it.
    post: async (body) => {
      const response = await fetch(url, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(body),
      });
      return response.json();
    },
    stop: async () => {
      const status = await handle.stop('SIGTERM');
      await rm(folder, { recursive: true, force: true });
      return status;
    },
  };
}

// Where the panel draws what this test looks at, for a screen of the
// desktop's size: the call pane is the left 42 %, the list the rest above the
// strip. The call pane is looked at only left of the centred overlay box, so
// that the same region means the same thing with and without the overlay.
function screenRegions({ width, height }) {
  const listLeft = Math.round(width * 0.42) + 30;
  return {
    callPane: { x: 0, y: 0, width: Math.round(width * 0.3), height: height - STRIP_HEIGHT },
    listLeft,
    listTop: 0,
    listBottom: height - STRIP_HEIGHT,
    strip: { x: 0, y: height - STRIP_HEIGHT + 8, width, height: STRIP_HEIGHT - 8 },
  };
}

// The cards of the waiting list, counted by their risk-coloured left borders:
// runs of rows, at least 20 high, with a risk colour near the list's left edge.
function countCards(shot, regions) {
  let cards = 0;
  let run = 0;
  for (let y = regions.listTop; y < regions.listBottom; y += 1) {
    let coloured = false;
    for (let x = regions.listLeft; x < regions.listLeft + 40 && !coloured; x += 2) {
      const rgb = shot.pixel(x, y);
      coloured = RISK_COLOURS.some((colour) => near(rgb, colour, 10));
    }
    run = coloured ? run + 1 : 0;
    if (run === 20) cards += 1;
  }
  return cards;
}

// Signs in through the configuration overlay as an operator would, each field
// clicked before typing, and starts the panel for all units. `beforeSaving`
// runs just before "SALVAR E INICIAR" is pressed.
async function signInAsDemo(x11, regions, beforeSaving) {
  const fields = await waitForSignInForm(x11);
  // Nothing has been called yet: the call pane holds no name.
  const unconfigured = await x11.screenshot();
  const nameBefore = unconfigured.share((rgb) => near(rgb, NAME_YELLOW, 20), regions.callPane);
  assert.ok(nameBefore < 0.001, `a name in the call pane before any call (${nameBefore})`);

  await typeSignIn(x11, fields, DEMO_USER, DEMO_PASSWORD);
  // The service hashes the password (Argon2id) before it answers, and the
  // unit choice with the green button follows the answer.
  const button = await waitForSaveButton(x11, {
    timeoutMs: 60000,
    intervalMs: 500,
    what: 'the unit choice with "SALVAR E INICIAR" after signing in as demo',
  });
  beforeSaving();
  // "Geral (Todas)" is the choice the unit list starts on.
  await x11.click(button.x, button.y);
}

describe('the shell against the demo service', () => {
  let service;
  let desktop;
  before(async () => {
    service = await startDemoService();
    desktop = await Desktop.start({ wm: true, keyring: true, audio: true });
  });
  after(async () => {
    await desktop?.stop();
    await service?.stop();
  });

  test('signs in as an operator, lists, calls, uploads and announces', async () => {
    assert.match(service.slug ?? '', /^[0-9a-f]{32}$/, `the demo sign-in line: ${service.handle.stdout}`);
    const x11 = desktop.x11;
    const regions = screenRegions(desktop);
    const shell = launchShell(desktop);
    await shell.waitForWindow();
    let recording;
    try {
      // Every announcement from the start of the panel on is recorded.
      await signInAsDemo(x11, regions, () => (recording = desktop.startRecording()));

      // The waiting list: the demo keeps a few patients waiting in each unit.
      const cards = await waitFor(
        async () => {
          const count = countCards(await x11.screenshot(), regions);
          return count >= 2 ? count : null;
        },
        { timeoutMs: 60000, intervalMs: 500, what: 'the cards of the waiting list' },
      );
      console.log('cards on screen:', cards);

      // A simulated patient is called: the panel uploads its strip, and the
      // service gives it back to anyone who reads the history of all units.
      const strip = await waitFor(
        async () => {
          const answer = await service.post({ acao: 'ler_dados_painel', slug: service.slug, tipo: HISTORY_KEY });
          return answer.success && Array.isArray(answer.data) && answer.data.length ? answer.data : null;
        },
        { timeoutMs: 120000, intervalMs: 1000, what: 'the call strip uploaded to the service' },
      );
      const latest = strip[0];
      assert.ok(strip.length <= 5, `a strip of ${strip.length} calls`);
      assert.ok(
        latest.destino === 'SALA DE TRIAGEM' || /^CONSULTÓRIO/.test(latest.destino),
        `the destination of the latest call: ${latest.destino}`,
      );
      assert.ok(DEMO_UNITS.includes(latest.unidade_saude), `the unit of the latest call: ${latest.unidade_saude}`);
      // The call is a record of the account, carried with every field it had.
      const records = await service.post({ acao: 'ler_dados_painel', slug: service.slug, tipo: 'ATENDIMENTOS' });
      const called = records.data.find((r) => String(r.id_atendimento) === String(latest.id_atendimento));
      assert.ok(called, `the called record ${latest.id_atendimento} among the account's records`);
      assert.equal(latest.nome_paciente, called.nome_paciente);
      assert.equal(latest.dt_inicio, called.dt_inicio);

      // On screen: a name in the call pane's large yellow letters and the
      // call in the strip.
      await waitFor(
        async () => {
          const shot = await x11.screenshot();
          const name = shot.share((rgb) => near(rgb, NAME_YELLOW, 20), regions.callPane);
          const items = shot.share((rgb) => near(rgb, STRIP_ITEM, 4), regions.strip);
          return name > 0.005 && items > 0.02;
        },
        { timeoutMs: 30000, intervalMs: 500, what: 'the call in the call pane and the strip' },
      );
    } catch (error) {
      await x11.saveScreenshot(join(artifactsDir, 'demo-service-failed.png'));
      await recording?.stop();
      throw error;
    }

    // The chime (about 1 s) and, 1.5 s after its start, the speech (a few
    // seconds) of at least the first call fit in 12 s from its upload.
    await pause(12000);
    const file = await recording.stop();
    await x11.saveScreenshot(join(artifactsDir, 'demo-service-call.png'));
    if (process.env.VORLANE_E2E_KEEP) console.log('recording:', file);
    const levels = loudnessFrames(await readRecording(file));
    const sounding = levels.filter((level) => level > 300).length * 0.05;
    const loudest = Math.max(0, ...levels);
    console.log('sound heard (s):', sounding.toFixed(2), 'loudest frame (RMS):', Math.round(loudest));
    // The chime reaches about 10000 RMS in a frame, espeak-ng about 6000.
    assert.ok(loudest > 8000, `no chime in the recording (loudest frame ${loudest})`);
    assert.ok(sounding >= 3, `only ${sounding} s of sound: the call was not spoken`);

    assert.equal((await shell.close()).code, 0);
    assert.deepEqual(await service.stop(), { code: 0, signal: null });
    service = null;
  });
});
