// The real shell's window under Xvfb, once with a window manager (openbox)
// and once without any: title, full-screen coverage without a frame, the page
// on screen, keys without a click, the page's own full screen, local storage
// across restarts, and a clean end when the window is closed.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  Desktop,
  WINDOW_TITLE,
  artifactsDir,
  launchShell,
  run,
  vorlaneBin,
  startFixtureShell,
  startPageRunner,
  waitFor,
} from '../harness/index.mjs';

// GTK's own window background: what a window shows when the web view paints nothing.
const GTK_BACKGROUND = [246, 245, 244];

function sameColour([r, g, b], [r2, g2, b2]) {
  return Math.abs(r - r2) <= 2 && Math.abs(g - g2) <= 2 && Math.abs(b - b2) <= 2;
}

function colourCount(shot) {
  const colours = new Set();
  for (let y = 0; y < shot.height; y += 16) {
    for (let x = 0; x < shot.width; x += 16) colours.add(shot.pixel(x, y).join(','));
  }
  return colours.size;
}

async function coversScreen(desktop, windowId) {
  const geometry = await desktop.x11.geometry(windowId);
  return geometry.x === 0 && geometry.y === 0 && geometry.width === desktop.width &&
    geometry.height === desktop.height
    ? geometry
    : null;
}

async function assertUndecorated(desktop, windowId, withManager) {
  const properties = await desktop.x11.properties(windowId);
  // Motif hints: flags with the decorations bit (2) set, and no decorations.
  const [flags, , decorations] = properties._MOTIF_WM_HINTS.split(',').map((v) => Number(v.trim()));
  assert.ok(flags & 2, `decorations hint missing: ${properties._MOTIF_WM_HINTS}`);
  assert.equal(decorations, 0);
  if (withManager) {
    // openbox draws no frame around the window.
    assert.equal(properties._NET_FRAME_EXTENTS.replace(/\s/g, ''), '0,0,0,0');
  }
}

for (const withManager of [true, false]) {
  const setting = withManager ? 'with openbox' : 'without a window manager';

  describe(`window ${setting}`, () => {
    let desktop;

    before(async () => {
      desktop = await Desktop.start({ wm: withManager, keyring: true });
    });

    after(async () => {
      await desktop?.stop();
    });

    test('vorlane shows its page full screen without a frame and ends cleanly when closed', async (t) => {
      const shell = launchShell(desktop);
      t.after(() => shell.kill());
      const windowId = await shell.waitForWindow();
      // One window of that title, ours. Asked again until it holds: on a loaded
      // machine the X server can briefly report the window as not yet viewable
      // right after it first was.
      await waitFor(
        async () => {
          const titled = await desktop.x11.windowsTitled(WINDOW_TITLE);
          return titled.length === 1 && titled[0] === windowId;
        },
        { what: `exactly one visible window titled "${WINDOW_TITLE}", the shell's` },
      );
      await waitFor(() => coversScreen(desktop, windowId), { what: 'the window to cover the screen' });
      await assertUndecorated(desktop, windowId, withManager);

      // The page is on screen: little of it is the bare window colour, and it
      // is more than a flat colour (the screen is black before anything paints).
      await waitFor(async () => {
        const shot = await desktop.x11.screenshot();
        return shot.share((p) => sameColour(p, GTK_BACKGROUND)) < 0.2 && colourCount(shot) > 3;
      }, { what: 'the page to be painted' });
      await desktop.x11.saveScreenshot(join(artifactsDir, `window-${withManager ? 'openbox' : 'bare'}.png`));

      await shell.waitForHelpers();
      const status = await shell.close();
      assert.deepEqual(status, { code: 0, signal: null });
      // A GLib critical is a call that GTK or WebKit refused and ignored, such
      // as a setting given out of its allowed order: the shell then runs without it.
      assert.doesNotMatch(shell.stderr, /CRITICAL/);
      assert.deepEqual(await shell.leftovers(), [], 'processes left behind');
      assert.deepEqual(await desktop.x11.windowsTitled(WINDOW_TITLE), []);
    });

    test('keys reach the page right after start, without a click', async () => {
      const fixture = await startFixtureShell(desktop);
      try {
        await desktop.x11.key('F2');
        const key = await fixture.runner.waitForReport('key');
        assert.equal(key.key, 'F2');

        // The zoom keys and Control with the wheel leave the page at 100 %.
        const layout = 'return { width: innerWidth, ratio: devicePixelRatio }';
        const before = await fixture.runner.evaluate(layout);
        await desktop.x11.key('ctrl+plus', 'ctrl+equal', 'ctrl+plus', 'ctrl+minus', 'ctrl+0');
        await desktop.x11.wheelWithControl(4, 3);
        await waitFor(
          () => fixture.runner.reports.filter((r) => r.name === 'key' && r.key === '0' && r.ctrl).length,
          { what: 'the zoom keys to reach the page' },
        );
        assert.deepEqual(await fixture.runner.evaluate(layout), before);
        assert.equal(before.width, desktop.width);
      } finally {
        assert.equal((await fixture.stop()).code, 0);
      }
    });

    test('F11 toggles the page full screen while the window keeps covering its monitor', async () => {
      const fixture = await startFixtureShell(desktop);
      const fullscreenReports = () => fixture.runner.reports.filter((r) => r.name === 'fullscreen');
      try {
        const windowId = fixture.shell.windowId;
        await waitFor(() => coversScreen(desktop, windowId), { what: 'the window to cover the screen' });
        for (const active of [true, false]) {
          const count = fullscreenReports().length;
          await desktop.x11.key('F11');
          await waitFor(() => fullscreenReports().length > count, { what: 'the page to switch' });
          assert.deepEqual(fullscreenReports().at(-1), { name: 'fullscreen', active, origin: 'vorlane://localhost' });
          assert.ok(await coversScreen(desktop, windowId), `window moved when page full screen is ${active}`);
          await assertUndecorated(desktop, windowId, withManager);
        }
        // Still one covering window after leaving: nothing framed came back.
        await new Promise((resolve) => setTimeout(resolve, 500));
        assert.ok(await coversScreen(desktop, windowId));
        assert.equal(
          await fixture.runner.evaluate('return await window.__VORLANE__.invoke("window:is_fullscreen", {})'),
          true,
        );
      } finally {
        await fixture.stop();
      }
    });

    test("the page's local storage survives a restart", async () => {
      const runner = await startPageRunner();
      try {
        let fixture = await startFixtureShell(desktop, { runner });
        await runner.evaluate('localStorage.setItem("painel_v5", JSON.stringify({ slug: "ubs-centro" }));');
        assert.equal((await fixture.stop()).code, 0);
        fixture = await startFixtureShell(desktop, { runner });
        assert.equal(await runner.evaluate('return localStorage.getItem("painel_v5")'), '{"slug":"ubs-centro"}');
        assert.equal((await fixture.stop()).code, 0);
      } finally {
        await runner.close();
      }
    });
  });
}

test('without a display the shell stops with "Failed to setup app:" and status 101', async () => {
  const { code, stderr } = await run(vorlaneBin, [], {
    env: { PATH: process.env.PATH, HOME: '/nonexistent', XDG_RUNTIME_DIR: '/nonexistent' },
  });
  assert.equal(code, 101);
  assert.match(stderr, /^Failed to setup app: \S.*\n$/);
});
