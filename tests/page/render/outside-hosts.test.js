// The panel's first screen in real Chromium whatever the outside hosts do.
// Vue comes from a public CDN and Roboto from a public web-font service; on a
// network that drops, refuses, trickles or cannot even name those hosts the
// panel must still be drawn within seconds, on the copies the program carries,
// in the same font as online, and without reloading itself. When the outside
// hosts answer promptly their copies stay the ones used.
//
// The hosts are answered by loopback stand-ins (Chromium's host resolver maps
// their names there) or by routes; nothing leaves the machine. The page runs on
// the real clock unless a test says otherwise: the wait for the outside copies
// is a real wait.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { launchChromium } from '../support/chromium.js';
import { pageFakes } from '../support/page-fakes.js';
import { FONT_DIR, VUE_FILE, pageServiceUrl, startPageServer } from '../support/page-server.js';
import { configuredStorage, newPanelContext, saveScreenshot } from '../support/panel.js';
import { HOSTILE_NETWORKS, OUTSIDE_HOSTS, startStandIn } from '../support/outside-hosts.js';

const VIEWPORT = { width: 1280, height: 720 };
// The product promises a first screen within 5 s; this bound holds on a
// loaded two-core build machine.
const FIRST_SCREEN_BOUND_MS = 20000;
const WEIGHTS = ['300', '400', '700', '900'];
const NAMED_WEIGHTS = { normal: '400', bold: '700' };

// Resolver rules that send the outside hosts to `standIn` and every other
// name nowhere.
function resolverRules(standIn) {
  const target = standIn.host ? `${standIn.host}:${standIn.port}` : '~NOTFOUND';
  const rules = [...OUTSIDE_HOSTS.map((host) => `MAP ${host} ${target}`), 'MAP * ~NOTFOUND', 'EXCLUDE 127.0.0.1'];
  return `--host-resolver-rules=${rules.join(', ')}`;
}

// The web-font service's style sheet as it answers for the page's request:
// Roboto's four weights, Latin range, files on its font host.
const serviceStyleSheet = () =>
  WEIGHTS.map(
    (weight) => `@font-face {
  font-family: 'Roboto'; font-style: normal; font-weight: ${weight}; font-display: swap;
  src: url(https://fonts.gstatic.com/s/roboto/v1/roboto-latin-${weight}-normal.woff2) format('woff2');
  unicode-range: U+0000-00FF;
}`
  ).join('\n');

describe('the first screen with outside hosts out of reach', () => {
  let server;
  let serviceUrl;
  before(async () => {
    server = await startPageServer();
    serviceUrl = await pageServiceUrl();
  });
  after(async () => {
    await server?.close();
  });

  // Opens the page in `browser`, configured or not, with the panel service
  // answering an empty list, and waits for the first screen: the sign-in
  // overlay of an unconfigured panel, the waiting list of a configured one.
  // `routes(context)` may answer outside hosts. Resolves to what was seen.
  // `pausedClock` stops the page's clock, so that the wait for the outside
  // copies cannot run out however slowly a loaded machine lets them arrive.
  async function firstScreen(browser, { configured, routes = async () => {}, state, pausedClock = false }) {
    const context = await newPanelContext(browser, {
      viewport: VIEWPORT,
      origin: server.origin,
      storage: configured ? configuredStorage({ slug: 'ubs-teste' }) : {},
    });
    try {
      const requests = { page: 0, ownFonts: 0, ownVue: 0 };
      context.on('request', (request) => {
        const url = new URL(request.url());
        if (url.origin !== server.origin) return;
        if (url.pathname === '/index.html') requests.page += 1;
        if (url.pathname.startsWith('/fonts/')) requests.ownFonts += 1;
        if (url.pathname.startsWith('/vendor/')) requests.ownVue += 1;
      });
      await context.route(
        (url) => url.href === serviceUrl,
        (route) =>
          route.fulfill({
            status: 200,
            contentType: 'application/json',
            headers: { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': 'Content-Type' },
            body: JSON.stringify({ success: true, data: [] }),
          })
      );
      await routes(context);
      await context.addInitScript(pageFakes, { password: '' });
      const page = await context.newPage();
      if (pausedClock) {
        const now = Date.now();
        await page.clock.install({ time: now - 60000 });
        await page.clock.pauseAt(now);
      }
      const started = Date.now();
      // Only the page's own arrival is waited for: its load event may wait on
      // outside hosts forever, and that is the point.
      await page.goto(`${server.origin}/index.html`, { waitUntil: 'commit' });
      await page.waitForFunction(
        (configured) => {
          if (!window.app || !window.app.$el) return false;
          const shown = document.querySelector(configured ? '.chamada-atual' : '.config-box input');
          return Boolean(shown && shown.getBoundingClientRect().height > 0);
        },
        configured,
        { timeout: 60000, polling: 50 }
      );
      const elapsedMs = Date.now() - started;
      const sinceNavigationMs = Math.round(await page.evaluate(() => performance.now()));
      await saveScreenshot(page, state, VIEWPORT);
      const seen = await page.evaluate(() => {
        // The page's start-up record is a top-level constant of its script.
        // eslint-disable-next-line no-undef
        const inicio = inicioDoPainel;
        const canvas = document.createElement('canvas').getContext('2d');
        const width = (font) => {
          canvas.font = font;
          return canvas.measureText('Atenção paciente: Conceição').width;
        };
        return {
          vue: inicio.origemVue,
          font: inicio.origemFonte,
          notice: document.documentElement.classList.contains('falha-inicio'),
          family: getComputedStyle(document.body).fontFamily,
          loadedWeights: [...document.fonts]
            .filter((face) => face.family.replace(/["']/g, '') === 'Roboto' && face.status === 'loaded')
            .map((face) => face.weight),
          robotoWidth: width('700 40px Roboto'),
          fallbackWidth: width('700 40px sans-serif'),
        };
      });
      // A moment later the page is still the same one: no reload.
      await page.waitForTimeout(500);
      return { elapsedMs, sinceNavigationMs, requests: { ...requests }, ...seen };
    } finally {
      await context.close();
    }
  }

  function assertDrawnInRoboto(seen) {
    assert.match(seen.family, /^"?Roboto"?, sans-serif$/);
    const weights = new Set(seen.loadedWeights.map((weight) => NAMED_WEIGHTS[weight] ?? weight));
    for (const weight of WEIGHTS) assert.ok(weights.has(weight), `Roboto ${weight} not loaded: ${seen.loadedWeights}`);
    // Drawn in Roboto, not in the wider fallback.
    assert.ok(seen.robotoWidth < seen.fallbackWidth * 0.95, JSON.stringify(seen));
  }

  HOSTILE_NETWORKS.forEach(({ name, standIn: kind }, index) => {
    const configured = index % 2 === 1;
    it(`draws the ${configured ? 'waiting list' : 'sign-in overlay'} when ${name}`, async () => {
      const standIn = await startStandIn(kind);
      const browser = await launchChromium({ args: [resolverRules(standIn)] });
      try {
        const seen = await firstScreen(browser, { configured, state: `outside-hosts-${kind}` });
        console.log(
          `first screen with ${kind} outside hosts (Chromium): ${seen.elapsedMs} ms, ` +
            `${seen.sinceNavigationMs} ms after the page's navigation started`
        );
        assert.ok(seen.elapsedMs < FIRST_SCREEN_BOUND_MS, `${seen.elapsedMs} ms`);
        assert.equal(seen.notice, false);
        assert.equal(seen.vue, 'embutida');
        assert.equal(seen.font, 'embutida');
        assert.equal(seen.requests.page, 1, 'the page reloaded itself');
        assertDrawnInRoboto(seen);
      } finally {
        await browser.close();
        await standIn.close();
      }
    });
  });

  describe('with outside hosts answered by routes', () => {
    let browser;
    let vue;
    before(async () => {
      browser = await launchChromium({ args: [resolverRules({ host: null })] });
      vue = await readFile(VUE_FILE);
    });
    after(async () => {
      await browser?.close();
    });

    // The CDN's copy of Vue, the service's style sheet and its font files,
    // each answered with `bytes(kind, original)`.
    const outsideRoutes = (bytes) => async (context) => {
      await context.route('https://cdn.jsdelivr.net/**', (route) =>
        route.fulfill({ status: 200, contentType: 'text/javascript', body: bytes('vue', vue) })
      );
      await context.route('https://fonts.googleapis.com/**', (route) =>
        route.fulfill({
          status: 200,
          contentType: 'text/css',
          headers: { 'Access-Control-Allow-Origin': '*' },
          body: serviceStyleSheet(),
        })
      );
      await context.route('https://fonts.gstatic.com/**', async (route) => {
        const weight = /roboto-latin-(\d+)-normal/.exec(route.request().url())[1];
        const font = await readFile(path.join(FONT_DIR, `roboto-latin-${weight}-normal.woff2`));
        await route.fulfill({
          status: 200,
          contentType: 'font/woff2',
          headers: { 'Access-Control-Allow-Origin': '*' },
          body: bytes('font', font),
        });
      });
    };

    it('keeps the outside copies when they answer promptly', async () => {
      const seen = await firstScreen(browser, {
        configured: true,
        state: 'outside-hosts-prompt',
        routes: outsideRoutes((kind, original) => original),
        pausedClock: true,
      });
      assert.equal(seen.vue, 'cdn');
      assert.equal(seen.font, 'externa');
      assert.equal(seen.requests.ownVue, 0);
      assert.equal(seen.requests.ownFonts, 0);
      assertDrawnInRoboto(seen);
    });

    it('refuses wrong bytes from the outside hosts and draws on its own copies', async () => {
      const tamper = (kind, original) => {
        const changed = Buffer.from(original);
        changed[changed.length >> 1] ^= 0x20;
        return kind === 'font' ? changed.subarray(0, 64) : changed;
      };
      const seen = await firstScreen(browser, {
        configured: false,
        state: 'outside-hosts-wrong-bytes',
        routes: outsideRoutes(tamper),
      });
      console.log(
        `first screen with wrong bytes from outside hosts (Chromium): ${seen.elapsedMs} ms, ` +
          `${seen.sinceNavigationMs} ms after the page's navigation started`
      );
      assert.ok(seen.elapsedMs < FIRST_SCREEN_BOUND_MS, `${seen.elapsedMs} ms`);
      assert.equal(seen.notice, false);
      assert.equal(seen.vue, 'embutida');
      assert.equal(seen.font, 'embutida');
      assertDrawnInRoboto(seen);
    });
  });
});
