// The reference service stops for a minute while the reception goes on
// calling patients (the records change in its database through its
// administration command), then comes back. The real shell under Xvfb must
// keep its waiting list and clock meanwhile, pick the calls up as soon as the
// service answers again, announce each call exactly once, and leave the right
// call strip on the service.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as pause } from 'node:timers/promises';
import {
  announcement,
  artifactsDir,
  attendance,
  countBy,
  countCards,
  Desktop,
  launchShell,
  pixelsOf,
  ReferenceService,
  regions,
  signInAndStart,
  spokenSentences,
  waitFor,
  waitForCards,
} from '../harness/index.mjs';

const OUTAGE_MS = 60000;
// The poll period, the announcement tick and the chime's lead before the
// speech: once the service answers, a call detected by the next poll is on
// its way to the speaker within these (plus a margin for a loaded machine).
const POLL_MS = 2000;
const TICK_MS = 1000;
const CHIME_LEAD_MS = 1500;
const MARGIN_MS = 2500;

const TRIAGEM = 'SALA DE TRIAGEM';
const names = {
  1: 'Ana Souza',
  2: 'Bruno Lima',
  3: 'Carla Dias',
  4: 'Diego Rocha',
  5: 'Elisa Nunes',
  6: 'Fabio Mendes',
  7: 'Gabriela Reis',
};

describe('the panel through an outage of the reference service', () => {
  let service;
  let desktop;
  before(async () => {
    service = await ReferenceService.create();
    desktop = await Desktop.start({ wm: true, keyring: true, audio: false });
  });
  after(async () => {
    await desktop?.stop();
    await service?.remove();
  });

  test('keeps its list, catches up within one poll, announces each call once, stores the strip', async () => {
    const speechLog = desktop.path('speech.log');
    const x11 = desktop.x11;
    const area = regions(desktop);
    await service.putRecords([1, 2, 3, 4, 5].map((id) => attendance(id, names[id], 'AGUARDANDO')));
    await service.start();

    const shell = launchShell(desktop, { env: { VORLANE_SPEECH_LOG: speechLog } });
    await shell.waitForWindow();
    try {
      // Polling shows itself as the five waiting patients on screen.
      await signInAndStart(desktop, async () => countCards(await x11.screenshot(), area) === 5, {
        artifact: 'faults-sign-in-failed',
      });

      // A call while all is well: announced, and its strip stored.
      await service.putRecords([attendance(1, names[1], 'EM ESCUTA INICIAL')]);
      await waitFor(async () => (await spokenSentences(speechLog)).length === 1, { what: 'the first call to be spoken' });
      await waitFor(async () => (await service.strip()).length === 1, { what: 'the first strip upload' });
      // The called patient is on the call pane, not in the list.
      await waitForCards(x11, area, 4, 'before the outage');

      assert.deepEqual(await service.stop(), { code: 0, signal: null });
      const downAt = Date.now();
      // The reception calls two patients, one gives up and two arrive while
      // the service is down.
      await service.putRecords([
        attendance(2, names[2], 'EM ESCUTA INICIAL'),
        attendance(3, names[3], 'EM ATENDIMENTO', { tipo_atendimento: 'cfo' }),
        attendance(4, names[4], 'DESISTIU'),
        attendance(6, names[6], 'AGUARDANDO'),
        attendance(7, names[7], 'AGUARDANDO'),
      ]);
      let previousClock = null;
      let clockChanges = 0;
      let shots = 0;
      while (Date.now() - downAt < OUTAGE_MS) {
        const shot = await x11.screenshot();
        shots += 1;
        assert.equal(countCards(shot, area), 4, 'the waiting list changed while the service was down');
        const clock = pixelsOf(shot, area.clock);
        if (previousClock !== null && clock !== previousClock) clockChanges += 1;
        previousClock = clock;
        await pause(5000);
      }
      assert.ok(clockChanges >= shots - 2, `the clock moved in only ${clockChanges} of ${shots - 1} looks`);
      assert.equal((await spokenSentences(speechLog)).length, 1, 'something was announced while the service was down');

      await service.start();
      const upAt = service.readyAt;
      const expected = [announcement(names[2], TRIAGEM), announcement(names[3], 'CONSULTÓRIO DE ODONTOLOGIA')];
      await waitFor(async () => (await spokenSentences(speechLog)).length >= 3, {
        timeoutMs: 60000,
        what: 'the calls made during the outage to be announced',
      });
      const lines = await spokenSentences(speechLog);
      const caughtUpMs = lines[1].at - upAt;
      console.log(`outage ${OUTAGE_MS / 1000} s; first call after the return spoken ${caughtUpMs} ms after it`);
      assert.ok(
        caughtUpMs <= POLL_MS + TICK_MS + CHIME_LEAD_MS + MARGIN_MS,
        `the panel took ${caughtUpMs} ms after the service's return to announce the first waiting call`,
      );

      await waitFor(async () => (await spokenSentences(speechLog)).length >= 3 && (await service.strip()).length === 3, {
        timeoutMs: 30000,
        what: 'the strip with the three calls on the service',
      });
      // A few more polls: nothing more is said, and the list follows the
      // service again (1, 2, 5, 6 and 7; 3 is on the call pane, 4 left).
      await waitForCards(x11, area, 5, 'after the outage');
      await pause(3 * POLL_MS);
      const said = await spokenSentences(speechLog);
      assert.deepEqual(
        said.map((line) => line.text),
        [announcement(names[1], TRIAGEM), ...expected],
        'each call announced exactly once, in the order received',
      );
      assert.ok([...countBy(said).values()].every((count) => count === 1));

      const strip = await service.strip();
      assert.deepEqual(
        strip.map((call) => [call.id_atendimento, call.nome_paciente, call.destino]),
        [
          [3, names[3], 'CONSULTÓRIO DE ODONTOLOGIA'],
          [2, names[2], TRIAGEM],
          [1, names[1], TRIAGEM],
        ],
      );
      // The calls carry the records as they were when called.
      assert.equal(strip[0].tipo_atendimento, 'cfo');
      assert.equal(strip[0].status_atendimento, 'EM ATENDIMENTO');
    } catch (error) {
      await x11.saveScreenshot(join(artifactsDir, 'faults-outage-failed.png'));
      throw error;
    }
    assert.equal((await shell.close()).code, 0);
  });
});
