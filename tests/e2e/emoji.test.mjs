// The page's emoji on a minimal install: the real shell drawing with only
// the fonts of the run set (scripts/deps/apt-run-*.txt and what those
// packages bring in). "📢 CHAMANDO", the queue heading "📋 FILA", the
// priority banner "⭐ PRIORIDADE", the age badge "👴" and the arrival clock
// "🕐" must each be drawn as a colour emoji, not as a box in the text's own
// colour. A box, like any text, is the text colour blended into its
// background, so every one of its pixels lies on the line between those two
// colours; an emoji is drawn in colours of its own, off that line. The same
// screen drawn without the colour emoji font shows that the check sees the
// boxes. Both screenshots land in test-artifacts/e2e/.
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as pause } from 'node:timers/promises';
import { after, before, describe, test } from 'node:test';
import {
  Desktop,
  artifactsDir,
  attendance,
  launchShell,
  near,
  runSetFontConfig,
  signInAndStart,
  startPanelService,
  waitFor,
  NAME_YELLOW,
} from '../harness/index.mjs';

const WIDTH = 1366;
const HEIGHT = 768;
const PANE_RIGHT = Math.floor(WIDTH * 0.42);
const LIST_TOP = 100;
const LIST_BOTTOM = HEIGHT - 130;
const WHITE = [255, 255, 255];
const BANNER = [0xff, 0xf8, 0xe1];
const BANNER_TEXT = [0xf5, 0x7f, 0x17];
const BADGE = [0xff, 0x98, 0x00];
const ARRIVAL_TEXT = [0x90, 0xa4, 0xae];
const HEADING_BACKGROUND = [0xfd, 0xfd, 0xfd];
const HEADING_TEXT = [0x37, 0x47, 0x4f];

// Distance of a colour from the segment between two colours in RGB space.
function offBlend(pixel, background, text) {
  const direction = text.map((c, i) => c - background[i]);
  const length = direction.reduce((sum, d) => sum + d * d, 0);
  const along = Math.min(1, Math.max(0, pixel.reduce((sum, c, i) => sum + (c - background[i]) * direction[i], 0) / length));
  return Math.hypot(...pixel.map((c, i) => c - (background[i] + along * direction[i])));
}

// How many pixels of the area are clearly off the blend of its text and background colours.
function ownColours(shot, { left, top, right, bottom }, background, text) {
  let count = 0;
  for (let y = top; y <= bottom; y += 1) {
    const rowBackground = typeof background === 'function' ? background(y) : background;
    for (let x = left; x <= right; x += 1) {
      if (offBlend(shot.pixel(x, y), rowBackground, text) > 25) count += 1;
    }
  }
  return count;
}

// The rows from the first one holding at least `least` pixels of `colour` in
// the list pane, down to the last such row after it, with their columns.
function firstBand(shot, colour, { tolerance = 4, least = 3 } = {}) {
  let band = null;
  for (let y = LIST_TOP; y < LIST_BOTTOM; y += 1) {
    const xs = [];
    for (let x = PANE_RIGHT + 20; x < WIDTH - 20; x += 1) if (near(shot.pixel(x, y), colour, tolerance)) xs.push(x);
    if (xs.length >= least) {
      band ??= { top: y, bottom: y, left: xs[0], right: xs.at(-1) };
      band.bottom = y;
      band.left = Math.min(band.left, xs[0]);
      band.right = Math.max(band.right, xs.at(-1));
    } else if (band) {
      return band;
    }
  }
  return band;
}

// Where each emoji stands, found from the colours around it, and how many
// pixels there are of colours of its own.
function emojiColours(shot) {
  let nameTop = HEIGHT;
  for (let y = 0; y < LIST_BOTTOM && nameTop === HEIGHT; y += 1) {
    for (let x = 40; x < PANE_RIGHT - 40; x += 1) {
      if (near(shot.pixel(x, y), NAME_YELLOW, 30)) {
        nameTop = y;
        break;
      }
    }
  }
  const banner = firstBand(shot, BANNER, { least: 200 });
  const badge = firstBand(shot, BADGE, { tolerance: 10, least: 10 });
  assert.ok(nameTop < HEIGHT && banner && badge, JSON.stringify({ nameTop, banner, badge }));
  // The aged patient's card is the first: its arrival line starts at the card's text, two lines
  // below the badge, under the detail line (whose grey is off the arrival line's blend).
  const badgeMiddle = Math.round((badge.top + badge.bottom) / 2);
  const clock = { left: PANE_RIGHT + 60, top: badgeMiddle + 38, right: PANE_RIGHT + 90, bottom: badgeMiddle + 64 };
  return {
    '📢': ownColours(shot, { left: 40, top: nameTop - 70, right: PANE_RIGHT - 40, bottom: nameTop - 4 }, (y) => shot.pixel(30, y), WHITE),
    '📋': ownColours(shot, { left: PANE_RIGHT + 30, top: 25, right: PANE_RIGHT + 80, bottom: 85 }, HEADING_BACKGROUND, HEADING_TEXT),
    '⭐': ownColours(shot, { left: banner.left + 4, top: banner.top + 2, right: banner.right - 4, bottom: banner.bottom - 2 }, BANNER, BANNER_TEXT),
    '👴': ownColours(shot, { left: badge.left + 1, top: badge.top + 1, right: badge.right - 1, bottom: badge.bottom - 1 }, BADGE, WHITE),
    '🕐': ownColours(shot, clock, WHITE, ARRIVAL_TEXT),
  };
}

describe('the emoji on a minimal install', () => {
  let service;
  let desktop;
  let fontsDir;
  before(async () => {
    service = await startPanelService();
    desktop = await Desktop.start({ wm: true, keyring: true, width: WIDTH, height: HEIGHT });
    fontsDir = await mkdtemp(join(tmpdir(), 'vorlane-fontes-'));
  });
  after(async () => {
    await desktop?.stop();
    await service?.close();
    if (fontsDir) await rm(fontsDir, { recursive: true, force: true });
  });

  // Starts the shell drawing with `fonts` (signing in on the first start; the
  // panel keeps its configuration for the next), calls patient `called` with an
  // aged one waiting, and returns the emoji's own colour counts.
  async function screenWith(fonts, artifact, { signIn, called }) {
    service.records = [
      attendance(1, 'Idosa Aguardando', 'AGUARDANDO', { idade: 72, dt_inicio: '2026-12-15 07:10:00' }),
      attendance(2, 'Adulto Aguardando', 'AGUARDANDO', { idade: 30, dt_inicio: '2026-12-15 07:20:00' }),
    ];
    const shell = launchShell(desktop, { env: { FONTCONFIG_FILE: fonts } });
    try {
      await shell.waitForWindow();
      if (signIn) await signInAndStart(desktop, service.pollingFromNow(), { artifact: `${artifact}-sign-in-failed` });
      else await waitFor(service.pollingFromNow(), { timeoutMs: 60000, what: 'the configured panel to poll' });
      service.records = [attendance(called.id, called.name, 'EM ATENDIMENTO', { tipo_atendimento: 'CRM' }), ...service.records];
      await waitFor(() => service.uploads().some((u) => u.dados?.[0]?.nome_paciente === called.name), {
        timeoutMs: 30000,
        what: 'the call to be shown',
      });
      await pause(1500);
      await desktop.x11.saveScreenshot(join(artifactsDir, `${artifact}.png`));
      return emojiColours(await desktop.x11.screenshot());
    } finally {
      await shell.kill();
    }
  }

  test('every emoji is drawn in colour with the run set, and is a box without the emoji font', async () => {
    const withEmoji = await runSetFontConfig(join(fontsDir, 'run-set'));
    assert.ok(withEmoji.files.some((file) => file.includes('NotoColorEmoji')), 'the run set carries the colour emoji font');
    const withoutEmoji = await runSetFontConfig(join(fontsDir, 'without-emoji'), { without: ['fonts-noto-color-emoji'] });

    const drawn = await screenWith(withEmoji.config, 'emoji-conjunto-de-execucao', { signIn: true, called: { id: 3, name: 'Ana Souza' } });
    const boxes = await screenWith(withoutEmoji.config, 'emoji-sem-fonte-de-emoji', { signIn: false, called: { id: 4, name: 'Bia Souza' } });
    // The clock's face and rim are nearly the arrival line's own blue-grey; only its hands are not.
    const least = { '🕐': 4 };
    for (const emoji of Object.keys(drawn)) {
      assert.ok(drawn[emoji] >= (least[emoji] ?? 20), `${emoji} drawn in colour: ${JSON.stringify({ drawn, boxes })}`);
      assert.ok(boxes[emoji] < drawn[emoji] / 4, `${emoji} as a box without the font: ${JSON.stringify({ drawn, boxes })}`);
    }
  });
});
