// The pointer over the panel, as a waiting-room touch screen and an operator's
// mouse meet it: the shell hides a pointer that rests for 3 s, and a tap (a
// movement and a press in the same instant) on a panel whose pointer is
// hidden still reaches the page whole, press and release, every time; a
// press held down is not a rest, and the pointer stays until its release. When
// the pointer hides, the page is told that it has gone, so nothing under it
// keeps its hover look. The real shell around the fixture page, under Xvfb
// without a window manager, as in the kiosk session; what the X server draws
// is read through XFixes.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Desktop, startFixtureShell, waitFor } from '../harness/index.mjs';

const TAPS = 10;
// The shell hides after 3 s of rest; this leaves room for a loaded machine.
const HIDDEN_WITHIN_MS = 15000;
// How long a press is held: more than twice the rest after which a free
// pointer hides.
const HELD_MS = 7000;

describe('a resting pointer', () => {
  let desktop;
  let fixture;
  const page = (code) => fixture.runner.evaluate(code);

  const waitUntilHidden = () =>
    waitFor(async () => !(await desktop.x11.pointerShown()), {
      timeoutMs: HIDDEN_WITHIN_MS,
      intervalMs: 250,
      what: 'the resting pointer to be hidden',
    });

  // A pointer that is shown hides again 3 s after it last moved, and a busy
  // machine can take longer than that between two looks; so the hand keeps
  // moving it, one pixel to and fro about (x, y), until a look finds it drawn.
  const showByMoving = (x, y, what) => {
    let moves = 0;
    return waitFor(
      async () => {
        moves += 1;
        await desktop.x11.move(x + (moves % 2), y);
        return desktop.x11.pointerShown();
      },
      { what },
    );
  };

  before(async () => {
    desktop = await Desktop.start({ wm: false, keyring: true });
    fixture = await startFixtureShell(desktop);
  });

  after(async () => {
    await fixture?.stop();
    await desktop?.stop();
  });

  test(`a tap on a hidden pointer's panel reaches the button whole, ${TAPS} times in a row; a press shows the pointer`, async () => {
    // A button of the page's own, counting what reaches it; the pointer
    // events tell a press that lost its release from a click that was lost whole.
    const button = await page(`
      const button = document.createElement('button');
      button.id = 'tap-target';
      button.textContent = 'toque';
      button.style.cssText = 'position: absolute; left: 40px; top: 360px; width: 400px; height: 120px;';
      window.__taps = { down: 0, up: 0, clicks: 0 };
      button.addEventListener('pointerdown', () => { window.__taps.down += 1; });
      button.addEventListener('pointerup', () => { window.__taps.up += 1; });
      button.addEventListener('click', () => { window.__taps.clicks += 1; });
      document.body.append(button);
      const r = button.getBoundingClientRect();
      return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };`);

    await showByMoving(button.x + 300, button.y, 'the pointer to show after a movement');

    // Each tap lands a little apart from the last, so that it is a movement
    // as well as a press, as a finger's is.
    const place = (tap) => button.x + (tap % 2 ? -60 : 60);
    for (let tap = 1; tap <= TAPS; tap += 1) {
      await waitUntilHidden();
      await desktop.x11.click(place(tap), button.y);
      const taps = await waitFor(
        async () => {
          const seen = await page('return window.__taps');
          return seen.clicks >= tap && seen.up >= tap ? seen : null;
        },
        { what: `tap ${tap} to reach the button as a click` },
      ).catch(async (error) => {
        error.message += ` (the page saw ${JSON.stringify(await page('return window.__taps'))})`;
        throw error;
      });
      assert.deepEqual(taps, { down: tap, up: tap, clicks: tap });
    }

    // A press on the very place of the last tap, without any movement,
    // brings the pointer back (held, so that it stays until a look finds it)
    // and reaches the page.
    await waitUntilHidden();
    await desktop.x11.press(place(TAPS), button.y);
    try {
      await waitFor(() => desktop.x11.pointerShown(), { what: 'the pointer to show after a press' });
    } finally {
      await desktop.x11.release();
    }
    await waitFor(async () => (await page('return window.__taps')).clicks > TAPS, {
      what: 'the press without a movement to reach the button',
    });
  });

  test('a press held well past the rest keeps the pointer and the pressed button hovered until its release', async () => {
    // A finger resting on a button, or an operator holding a drag, is not a
    // resting pointer: the page must not be told mid-press that the pointer
    // left (it would drop the button's hover, or drag a selection or a
    // scrollbar to the window's corner).
    const target = await page(`
      const button = document.createElement('button');
      button.id = 'held-target';
      button.textContent = 'segurar';
      button.style.cssText = 'position: absolute; left: 40px; top: 560px; width: 400px; height: 120px;';
      window.__held = { down: 0, left: 0, clicks: 0 };
      button.addEventListener('pointerdown', () => { window.__held.down += 1; });
      button.addEventListener('mouseleave', () => { window.__held.left += 1; });
      button.addEventListener('click', () => { window.__held.clicks += 1; });
      document.body.append(button);
      const r = button.getBoundingClientRect();
      return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };`);
    const held = "return document.getElementById('held-target').matches(':hover')";

    await desktop.x11.press(target.x, target.y);
    await waitFor(async () => (await page('return window.__held')).down === 1, { what: 'the press to reach the button' });
    // Looked at over well more than the 3 s of rest after which a free
    // pointer hides: the held one is drawn, and its button hovered, every time.
    const holdUntil = Date.now() + HELD_MS;
    let looks = 0;
    try {
      while (Date.now() < holdUntil) {
        looks += 1;
        assert.ok(await desktop.x11.pointerShown(), `the held pointer was hidden at look ${looks}`);
        assert.ok(await page(held), `the held button lost its hover at look ${looks}`);
      }
    } finally {
      await desktop.x11.release();
    }
    await waitFor(async () => (await page('return window.__held')).clicks === 1, { what: 'the release to click the button' });
    assert.deepEqual(await page('return window.__held'), { down: 1, left: 0, clicks: 1 });
    // Released, the pointer rests again and hides as ever.
    await waitUntilHidden();
  });

  test('when the pointer hides, the page is told it has gone and nothing stays hovered', async () => {
    const target = await page(`
      const card = document.createElement('div');
      card.id = 'hover-card';
      card.style.cssText = 'position: absolute; left: 900px; top: 400px; width: 300px; height: 200px; background: rgb(20, 40, 200);';
      window.__pointerLeft = 0;
      document.documentElement.addEventListener('mouseleave', () => { window.__pointerLeft += 1; });
      document.body.append(card);
      const r = card.getBoundingClientRect();
      return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };`);
    const hovered = "return document.getElementById('hover-card').matches(':hover')";

    await desktop.x11.move(target.x, target.y);
    await waitFor(() => page(hovered), { what: 'the card under the pointer to be hovered' });
    await waitUntilHidden();
    await waitFor(async () => !(await page(hovered)), { what: 'the card to lose its hover once the pointer hid' });
    assert.ok((await page('return window.__pointerLeft')) >= 1, 'the page saw the pointer leave');
    assert.deepEqual(await page("return document.querySelectorAll(':hover').length"), 0);

    // The operator's hand comes back: the pointer shows and hovers again.
    await showByMoving(target.x + 20, target.y, 'the pointer to show again');
    await waitFor(() => page(hovered), { what: 'the card to be hovered again' });
    // GTK and WebKit took the leave the shell handed the view without a
    // complaint (a GLib critical is a call they refused and ignored).
    assert.doesNotMatch(fixture.shell.stderr, /CRITICAL/);
  });
});
