// An idle panel draws little: with 150 patients waiting and no call, the real
// shell puts on screen the clock's second and, every 8 s, the list's next
// page, and nothing else. What reaches the screen is counted by the X
// server's Damage extension over 20 s of real time, the way a compositing
// manager sees it; a count, not a timing. A panel that kept drawing (an
// animation that never rests, a layout loop, a scroll bar fading in and out
// at every page turn) puts frames on screen many times a second and fails.
import assert from 'node:assert/strict';
import { setTimeout as pause } from 'node:timers/promises';
import { after, before, describe, test } from 'node:test';
import {
  Desktop,
  attendance,
  launchShell,
  signInAndStart,
  startPanelService,
} from '../harness/index.mjs';

const SECONDS = 20;
// The clock's tick is one update a second and a page turn one or two more
// every 8 s (about 1.2/s in all); this leaves room for a loaded machine
// splitting a frame in two, and fails a card that slides under the resting
// pointer at every turn (about 3/s).
const MAX_UPDATES_PER_SECOND = 2;

const waitingPatients = () =>
  Array.from({ length: 150 }, (_, index) =>
    attendance(1000 + index, `Paciente em Espera ${index + 1}`, 'AGUARDANDO', {
      prioridade_risco: index % 11,
      classificacao_risco: ['ALTA', 'INTERMEDIÁRIA', 'BAIXA', 'NÃO CLASSIFICADO'][index % 4],
      idade: index % 6 === 0 ? 68 : 25 + (index % 40),
      dt_inicio: `2026-12-15 07:${String(index % 60).padStart(2, '0')}:00`,
    }),
  );

describe('an idle panel with a long waiting list', () => {
  let service;
  let desktop;
  before(async () => {
    service = await startPanelService({ records: waitingPatients() });
    desktop = await Desktop.start({ wm: true, keyring: true, width: 1280, height: 720 });
  });
  after(async () => {
    await desktop?.stop();
    await service?.close();
  });

  test(`puts at most ${MAX_UPDATES_PER_SECOND} frames a second on screen`, async () => {
    const shell = launchShell(desktop);
    try {
      await shell.waitForWindow();
      await signInAndStart(desktop, service.pollingFromNow(), { artifact: 'idle-drawing-sign-in-failed' });
      // The operator's hand leaves the mouse with the pointer resting over the
      // waiting list (the right-hand pane). Each page turn brings another card
      // under it; a card must not slide for a pointer at rest, or its hover
      // animation is drawn at every turn.
      await desktop.x11.move(900, 400);
      // The sign-in's own drawing, the first list and its first page turn are over.
      await pause(12000);
      const { updates, pixels } = await desktop.x11.countUpdates(SECONDS);
      const perSecond = updates / SECONDS;
      console.log(`idle drawing: ${updates} updates in ${SECONDS} s (${perSecond.toFixed(2)}/s), ${pixels} pixels`);
      assert.ok(updates >= 1, 'the clock is drawn');
      assert.ok(
        perSecond <= MAX_UPDATES_PER_SECOND,
        `${perSecond.toFixed(2)} screen updates a second while idle (at most ${MAX_UPDATES_PER_SECOND})`,
      );
    } finally {
      await shell.kill();
    }
  });
});
