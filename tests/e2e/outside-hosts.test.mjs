// The real shell's first screen on networks that mistreat the outside hosts
// the page reaches for (the CDN that serves Vue and the web-font service).
// Each case runs the shell in a private mount namespace whose hosts file (the
// machine's own plus the stand-in's lines) sends those names to a loopback
// stand-in, or leaves them out; its name server is a loopback address where
// nothing listens, so a name outside the hosts file does not resolve and
// nothing leaves the machine. The cases:
//   a listener that accepts and never answers, a closed port, a one-byte-a-
//   second trickle, and names that do not resolve.
// In every case the sign-in overlay of an unconfigured panel must be drawn
// within a bound, in Roboto (the program's own copy), and stay.
// A user's very first start builds caches the later ones find ready
// (GStreamer's plugin list above all, which takes seconds of processor time):
// it is made once before the cases, with the names unresolved, and measured
// too, so that each case measures an ordinary start rather than whichever
// case happens to come first.
import assert from 'node:assert/strict';
import { readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as pause } from 'node:timers/promises';
import {
  Desktop,
  NAME_YELLOW as ACCENT_COLOUR,
  artifactsDir,
  launchShell,
  near,
  signInFields,
  waitFor,
} from '../harness/index.mjs';
import { launchChromium } from '../page/support/chromium.js';
import { startPageServer } from '../page/support/page-server.js';
import {
  HOSTILE_NETWORKS,
  OUTSIDE_HOSTS,
  randomLoopbackAddress,
  startStandIn,
} from '../page/support/outside-hosts.js';

// The product promises a drawn panel within 5 s of start on the clinic's own
// machine; unloaded, these cases take 2-4 s. A two-core machine running
// several builds besides this test has needed up to 10 s; the bound leaves
// room for that and stays well short of the start watchdog's minute and of
// the blank screen that never ends, which is what it guards against.
const FIRST_SCREEN_BOUND_MS = 20000;
// The overlay's box (the page's style sheet); its heading is in the accent yellow.
const BOX_COLOUR = [38, 50, 56];

// The width of the overlay heading's yellow text on a screenshot: the columns
// between the first and the last yellow pixel inside the overlay's box.
function headingTextWidth(shot) {
  let top = Infinity;
  let left = Infinity;
  let right = -1;
  for (let y = 0; y < shot.height; y += 2) {
    for (let x = 0; x < shot.width; x += 2) {
      if (!near(shot.pixel(x, y), BOX_COLOUR, 3)) continue;
      top = Math.min(top, y);
      left = Math.min(left, x);
      right = Math.max(right, x);
    }
  }
  assert.ok(right > left, 'the overlay box is not on screen');
  let first = Infinity;
  let last = -1;
  for (let y = top; y < Math.min(top + 120, shot.height); y += 1) {
    for (let x = left; x <= right; x += 1) {
      if (!near(shot.pixel(x, y), ACCENT_COLOUR, 40)) continue;
      first = Math.min(first, x);
      last = Math.max(last, x);
    }
  }
  assert.ok(last > first, 'the overlay heading is not on screen');
  return last - first + 1;
}

// The same heading text drawn by Chromium from the same page, with the
// program's Roboto and with the sans-serif fallback, at the same screen size.
async function chromiumHeadingWidths({ width, height }) {
  const server = await startPageServer();
  const browser = await launchChromium({ args: ['--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1'] });
  try {
    const page = await browser.newPage({ viewport: { width, height }, locale: 'pt-BR' });
    await page.goto(`${server.origin}/index.html`, { waitUntil: 'commit' });
    // `window.app` is the page's element of that id until the panel replaces it.
    await page.waitForFunction(
      () => Boolean(window.app && window.app.$el && document.querySelector('.config-box h2')),
      null,
      { timeout: 60000 },
    );
    return await page.evaluate(() => {
      const heading = document.querySelector('.config-box h2');
      const text = heading.firstChild;
      const range = document.createRange();
      // From the first letter on: the gear emoji before it is not yellow.
      range.setStart(text, text.data.indexOf('C'));
      range.setEnd(text, text.data.length);
      const roboto = range.getBoundingClientRect().width;
      heading.style.fontFamily = 'sans-serif';
      const fallback = range.getBoundingClientRect().width;
      return { roboto, fallback };
    });
  } finally {
    await browser.close();
    await server.close();
  }
}

// Starts the shell with the outside hosts behind a stand-in of `kind` and
// waits for the sign-in form. The screen is looked at every 100 ms, each look
// taking a while on a loaded machine: the form was drawn after the start of
// the last look that missed it and before the end of the first that saw it.
// Resolves to the running shell, the second time (in ms from the start) and
// both as a figure to print.
async function startBehind(desktop, machineHosts, kind, t) {
  const standIn = await startStandIn(kind, { host: randomLoopbackAddress(), port: 443 });
  t.after(() => standIn.close());
  const hosts = desktop.path(`hosts-${kind}`);
  const resolver = desktop.path(`resolv-${kind}.conf`);
  const entries = standIn.host ? OUTSIDE_HOSTS.map((host) => `${standIn.host} ${host}`) : [];
  await writeFile(hosts, [...machineHosts, ...entries, ''].join('\n'));
  await writeFile(resolver, `nameserver ${randomLoopbackAddress()}\n`);
  const wrapper = [
    'unshare',
    '--mount',
    '--propagation',
    'private',
    'sh',
    '-c',
    'mount --bind "$1" /etc/hosts && mount --bind "$2" /etc/resolv.conf && exec "$3"',
    'sh',
    hosts,
    resolver,
  ];

  const started = Date.now();
  const shell = launchShell(desktop, { wrapper });
  t.after(() => shell.kill());
  await shell.waitForWindow();
  const windowMs = Date.now() - started;
  let missedAt = 0;
  const look = async () => {
    const lookedAt = Date.now();
    const fields = await signInFields(desktop.x11);
    if (!fields) missedAt = lookedAt;
    return fields;
  };
  const shot = join(artifactsDir, `outside-hosts-${kind}.png`);
  try {
    await waitFor(look, { timeoutMs: 60000, intervalMs: 100, what: 'the sign-in form of the configuration overlay' });
  } finally {
    await desktop.x11.saveScreenshot(shot);
  }
  const beforeMs = Date.now() - started;
  const figure = `drawn ${Math.max(0, missedAt - started)}-${beforeMs} ms after the start (window after ${windowMs} ms)`;
  return { shell, beforeMs, figure };
}

describe('the first screen with outside hosts out of reach', () => {
  let desktop;
  let machineHosts;
  let reference;

  before(async () => {
    desktop = await Desktop.start({ wm: false, keyring: true });
    const outside = new RegExp(`\\s(${OUTSIDE_HOSTS.join('|').replaceAll('.', '\\.')})(\\s|$)`);
    machineHosts = (await readFile('/etc/hosts', 'utf8')).split('\n').filter((line) => !outside.test(line));
    reference = await chromiumHeadingWidths(desktop);
  });

  after(async () => {
    await desktop?.stop();
  });

  test("a user's first start draws the sign-in overlay", async (t) => {
    const { shell, beforeMs, figure } = await startBehind(desktop, machineHosts, 'unresolved', t);
    console.log(`first screen of a user's first start (real shell): ${figure}`);
    assert.ok(beforeMs < FIRST_SCREEN_BOUND_MS, `first screen after ${beforeMs} ms`);
    assert.deepEqual(await shell.close(), { code: 0, signal: null });
  });

  for (const { name, standIn: kind } of HOSTILE_NETWORKS) {
    test(`the sign-in overlay is drawn in Roboto when ${name}`, async (t) => {
      const { shell, beforeMs, figure } = await startBehind(desktop, machineHosts, kind, t);
      console.log(`first screen with ${kind} outside hosts (real shell): ${figure}`);

      const width = headingTextWidth(await desktop.x11.screenshot());
      console.log(
        `overlay heading ${width} px wide; Chromium draws it ${reference.roboto.toFixed(1)} px in Roboto, ` +
          `${reference.fallback.toFixed(1)} px in the fallback font`,
      );
      assert.ok(
        Math.abs(width - reference.roboto) <= reference.roboto * 0.02 &&
          Math.abs(width - reference.roboto) < Math.abs(width - reference.fallback),
        `the heading is not drawn in Roboto: ${width} px`,
      );

      // The panel stays: no start notice, no reload, once the outside hosts'
      // time is well past.
      await pause(3000);
      assert.ok(await signInFields(desktop.x11), 'the overlay did not stay');
      assert.ok(beforeMs < FIRST_SCREEN_BOUND_MS, `first screen after ${beforeMs} ms`);

      assert.deepEqual(await shell.close(), { code: 0, signal: null });
      assert.deepEqual(await shell.leftovers(), [], 'processes left behind');
    });
  }
});
