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
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as pause } from 'node:timers/promises';
import {
  Desktop,
  HISTORY_KEY,
  INPUT_COLOUR as STRIP_ITEM,
  NAME_YELLOW,
  ReferenceService,
  artifactsDir,
  countCards,
  launchShell,
  loudnessFrames,
  near,
  readRecording,
  regions as panelRegions,
  signInAndStart,
  waitFor,
  waitForSignInForm,
} from '../harness/index.mjs';

const DEMO_USER = 'demo';
const DEMO_PASSWORD = 'demo';
const DEMO_UNITS = ['UBS Vila Nova', 'UBS São João'];
// The last-calls strip along the bottom: 120 px and its 4 px top border.
const STRIP_HEIGHT = 124;

// Starts the demo service on the page's address; it prints the slug of the
// demo account it creates.
async function startDemoService() {
  const service = await ReferenceService.create({ user: null });
  try {
    await service.start({
      args: ['--demo', '--pace', '1', '--seed', '20261215'],
      env: { VORLANE_DEMO_PASSWORD: DEMO_PASSWORD },
    });
  } catch (error) {
    await service.remove();
    throw error;
  }
  return service;
}

// Where the panel draws what this test looks at, for a screen of the
// desktop's size: the waiting list as the harness finds it, and the call pane
// looked at only left of the centred overlay box, so that the same region
// means the same thing with and without the overlay.
function screenRegions({ width, height }) {
  return {
    ...panelRegions({ width, height }),
    callPane: { x: 0, y: 0, width: Math.round(width * 0.3), height: height - STRIP_HEIGHT },
    strip: { x: 0, y: height - STRIP_HEIGHT + 8, width, height: STRIP_HEIGHT - 8 },
  };
}

// Signs in through the configuration overlay as an operator would and starts
// the panel for all units. `beforeSaving` runs just before "SALVAR E INICIAR"
// is pressed.
async function signInAsDemo(desktop, screen, beforeSaving) {
  await waitForSignInForm(desktop.x11);
  // Nothing has been called yet: the call pane holds no name.
  const unconfigured = await desktop.x11.screenshot();
  const nameBefore = unconfigured.share((rgb) => near(rgb, NAME_YELLOW, 20), screen.callPane);
  assert.ok(nameBefore < 0.001, `a name in the call pane before any call (${nameBefore})`);
  // "Geral (Todas)" is the choice the unit list starts on.
  await signInAndStart(desktop, null, {
    user: DEMO_USER,
    password: DEMO_PASSWORD,
    beforeSaving,
    artifact: 'demo-sign-in-failed',
  });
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
    await service?.remove();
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
      await signInAsDemo(desktop, regions, () => (recording = desktop.startRecording()));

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
      // A patient registered with a social name is called, and kept in the
      // strip, by that name; every other field is carried as it was.
      const callName = called.nome_social?.trim() ? called.nome_social : called.nome_paciente;
      assert.equal(latest.nome_paciente, callName);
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
