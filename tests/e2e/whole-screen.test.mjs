// The real shell on a 1366x768 television, with the longest kind of name
// called and thirty patients waiting: the whole yellow name and the white
// room stand inside the call pane, one above the other, and the waiting list
// turns to its next page by itself after a few seconds while the heading
// stays. Screenshots of both pages land in test-artifacts/e2e/.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { setTimeout as pause } from 'node:timers/promises';
import { after, before, describe, test } from 'node:test';
import {
  Desktop,
  artifactsDir,
  attendance,
  launchShell,
  near,
  signInAndStart,
  startPanelService,
  waitFor,
  NAME_YELLOW,
} from '../harness/index.mjs';

const WIDTH = 1366;
const HEIGHT = 768;
const STRIP_HEIGHT = 120;
const PANE_RIGHT = Math.floor(WIDTH * 0.42);
const LONG_NAME = 'MARIA DA CONCEIÇÃO APARECIDA DE ALBUQUERQUE CAVALCANTI FIGUEIREDO DO NASCIMENTO';
const WHITE = [255, 255, 255];

// Rows and columns of the call pane that hold pixels of one colour:
// { top, bottom, left, right } or null.
function boundsOf(shot, colour, tolerance) {
  let found = null;
  for (let y = 0; y < HEIGHT - STRIP_HEIGHT; y += 1) {
    for (let x = 0; x < PANE_RIGHT - 12; x += 1) {
      if (!near(shot.pixel(x, y), colour, tolerance)) continue;
      found ??= { top: y, bottom: y, left: x, right: x };
      found.top = Math.min(found.top, y);
      found.bottom = Math.max(found.bottom, y);
      found.left = Math.min(found.left, x);
      found.right = Math.max(found.right, x);
    }
  }
  return found;
}

// The share of pixels of a rectangle that differ clearly between two shots.
function changedShare(before, after, { left, top, right, bottom }) {
  let changed = 0;
  let total = 0;
  for (let y = top; y < bottom; y += 3) {
    for (let x = left; x < right; x += 3) {
      const [r, g, b] = before.pixel(x, y);
      const [r2, g2, b2] = after.pixel(x, y);
      total += 1;
      if (Math.abs(r - r2) + Math.abs(g - g2) + Math.abs(b - b2) > 60) changed += 1;
    }
  }
  return changed / total;
}

const waitingPatients = () =>
  Array.from({ length: 30 }, (_, index) =>
    attendance(100 + index, `Paciente em Espera ${index + 1}`, 'AGUARDANDO', {
      prioridade_risco: index % 11,
      classificacao_risco: ['ALTA', 'INTERMEDIÁRIA', 'BAIXA', 'NÃO CLASSIFICADO'][index % 4],
      idade: index % 6 === 0 ? 68 : 25 + index,
      dt_inicio: `2026-12-15 07:${String(10 + index).padStart(2, '0')}:00`,
    }),
  );

// The list pane below its heading, and the heading without the clock.
const LIST_AREA = { left: PANE_RIGHT + 40, top: 100, right: WIDTH - 40, bottom: HEIGHT - STRIP_HEIGHT - 10 };
const HEADING_AREA = { left: PANE_RIGHT + 40, top: 20, right: PANE_RIGHT + 260, bottom: 85 };

describe('a long name and a long list on a 1366x768 screen', () => {
  let service;
  let desktop;
  before(async () => {
    service = await startPanelService();
    desktop = await Desktop.start({ wm: true, keyring: true, width: WIDTH, height: HEIGHT });
  });
  after(async () => {
    await desktop?.stop();
    await service?.close();
  });

  test('shows the whole name over its room, and turns the list to its next page', async () => {
    service.records = waitingPatients();
    const shell = launchShell(desktop);
    try {
      await shell.waitForWindow();
      await signInAndStart(desktop, service.pollingFromNow(), { artifact: 'whole-screen-sign-in-failed' });
      service.records = [
        attendance(99, LONG_NAME, 'EM ATENDIMENTO', { tipo_atendimento: 'CRESS' }),
        ...waitingPatients(),
      ];
      await waitFor(() => service.uploads().some((u) => u.dados?.[0]?.nome_paciente === LONG_NAME), {
        timeoutMs: 30000,
        what: 'the call to be shown and its strip uploaded',
      });
      // Let the page draw the call and fit the name.
      await pause(1500);
      const first = await desktop.x11.screenshot();
      await desktop.x11.saveScreenshot(join(artifactsDir, `nome-longo-fila-longa-${WIDTH}x${HEIGHT}.png`));

      const name = boundsOf(first, NAME_YELLOW, 30);
      const room = boundsOf(first, WHITE, 12);
      assert.ok(name, 'the name is on screen');
      assert.ok(room, 'the room is on screen');
      // The pane's padding is 40 px on every side; the text keeps inside it.
      assert.ok(name.top >= 30 && name.left >= 30 && name.right <= PANE_RIGHT - 30, `name inside the pane: ${JSON.stringify(name)}`);
      assert.ok(name.bottom - name.top > 200, `the name takes several lines: ${JSON.stringify(name)}`);
      assert.ok(room.top > name.bottom, `the room below the name: ${JSON.stringify({ name, room })}`);
      assert.ok(room.bottom <= HEIGHT - STRIP_HEIGHT - 30, `the room inside the pane: ${JSON.stringify(room)}`);

      // The list turns a page, holds it about 8 s, and turns again; the
      // heading stays. Real time on a loaded machine: the bounds are loose.
      const nextPage = async (from) => {
        const shot = await waitFor(
          async () => {
            const now = await desktop.x11.screenshot();
            return changedShare(from, now, LIST_AREA) > 0.05 ? now : null;
          },
          { timeoutMs: 30000, intervalMs: 250, what: 'the waiting list to turn its page' },
        );
        return { shot, at: Date.now() };
      };
      const second = await nextPage(first);
      await desktop.x11.saveScreenshot(join(artifactsDir, `fila-pagina-seguinte-${WIDTH}x${HEIGHT}.png`));
      assert.ok(changedShare(first, second.shot, HEADING_AREA) < 0.01, 'the heading stays in place');
      const third = await nextPage(second.shot);
      const held = third.at - second.at;
      assert.ok(held > 5000 && held < 20000, `a page is held about 8 s (${held} ms)`);
    } finally {
      await shell.kill();
    }
  });
});
