// A panel that cannot start, in real Chromium: with Vue from neither the CDN
// nor the copy beside the page, or with the page's script failing while it
// starts, the screen shows the calm start notice (no blank screen, no error
// text) and the page reloads itself after 15 s; once Vue is reachable again
// the panel starts as usual. A normal start never shows the notice.
import { after, afterEach, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { launchChromium } from '../support/chromium.js';
import { pageFakes } from '../support/page-fakes.js';
import { PAGE_FILE, VUE_FILE, startPageServer } from '../support/page-server.js';
import { MORNING, configuredStorage, newPanelContext, saveScreenshot } from '../support/panel.js';

const VIEWPORT = { width: 1280, height: 720 };
const RETRY_MS = 15000;
const NOTICE_TEXT = 'Iniciando o painel…\nAguarde um instante.';

const isLoopback = (url) => ['127.0.0.1', 'localhost', '[::1]'].includes(new URL(url).hostname);

describe('the start notice', () => {
  let browser;
  let server;
  let context;
  before(async () => {
    [browser, server] = await Promise.all([launchChromium(), startPageServer()]);
  });
  afterEach(async () => {
    await context?.close();
    context = null;
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  // Opens the page with Vue reachable or not (`vue.reachable` may change
  // while the test runs; `vue.cdn` false leaves only the copy beside the
  // page) and `html`, when given, served instead of the page.
  // Counts the loads of the page and the panel's polls of the service, which
  // answers with an empty list. The clock is Playwright's, paused.
  async function open({ vue, html, storage = {} }) {
    context = await newPanelContext(browser, { viewport: VIEWPORT, origin: server.origin, storage });
    const loads = { count: 0, polls: 0 };
    const vueSource = await readFile(VUE_FILE);
    await context.route(
      (url) => !isLoopback(url.href),
      (route) => route.abort('internetdisconnected')
    );
    await context.route('https://fonts.googleapis.com/**', (route) =>
      route.fulfill({ status: 200, contentType: 'text/css', body: '' })
    );
    await context.route('https://cdn.jsdelivr.net/**', (route) =>
      vue.reachable && vue.cdn !== false
        ? route.fulfill({
            status: 200,
            contentType: 'text/javascript',
            body: vueSource,
          })
        : route.abort('internetdisconnected')
    );
    await context.route(`${server.origin}/vendor/**`, (route) =>
      vue.reachable ? route.fallback() : route.abort('connectionrefused')
    );
    await context.route(`${server.origin}/index.html`, async (route) => {
      loads.count += 1;
      if (html)
        await route.fulfill({
          status: 200,
          contentType: 'text/html; charset=utf-8',
          body: html,
        });
      else await route.fallback();
    });
    await context.route(
      (url) => url.pathname === '/sincronizar/painel.php',
      (route) => {
        if (route.request().method() === 'POST' && route.request().postData()?.includes('ATENDIMENTOS')) {
          loads.polls += 1;
        }
        return route.fulfill({
          status: 200,
          contentType: 'application/json',
          headers: {
            'Access-Control-Allow-Origin': '*',
            'Access-Control-Allow-Headers': 'Content-Type',
          },
          body: JSON.stringify({ success: true, data: [] }),
        });
      }
    );
    await context.addInitScript(pageFakes, { password: '' });
    const page = await context.newPage();
    await page.clock.install({ time: new Date(MORNING.getTime() - 60000) });
    await page.clock.pauseAt(MORNING);
    await page.goto(`${server.origin}/index.html`);
    return { page, loads };
  }

  // Waits until the page has been requested a second time (a guard against
  // hanging, not a timing check).
  async function reloaded(loads) {
    const deadline = Date.now() + 10000;
    while (loads.count < 2) {
      if (Date.now() > deadline) throw new Error('the page did not reload itself');
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  }

  // What a person in the waiting room reads, and whether it is the notice
  // covering the whole screen.
  const screen = (page) =>
    page.evaluate(() => {
      const notice = document.getElementById('falha-inicio');
      const box = notice ? notice.getBoundingClientRect() : null;
      return {
        text: document.body.innerText.trim(),
        notice: Boolean(notice && getComputedStyle(notice).display !== 'none'),
        covers: Boolean(box && box.width >= innerWidth && box.height >= innerHeight),
        panel: Boolean(window.app && window.app.$el),
      };
    });

  async function expectNotice(page, state) {
    await page.waitForFunction(() => document.documentElement.classList.contains('falha-inicio'));
    await saveScreenshot(page, state, VIEWPORT);
    const seen = await screen(page);
    assert.equal(seen.text, NOTICE_TEXT);
    assert.ok(seen.notice && seen.covers, JSON.stringify(seen));
    assert.equal(seen.panel, false);
  }

  it('shows when neither Vue source loads, and the reload starts the panel once Vue is back', async () => {
    const vue = { reachable: false };
    const { page, loads } = await open({
      vue,
      storage: configuredStorage({ slug: 'ubs-teste' }),
    });
    await expectNotice(page, 'start-failure-no-vue');

    // Nothing happens before the retry delay; then the page loads itself again.
    await page.clock.runFor(RETRY_MS - 1000);
    assert.equal(loads.count, 1);
    vue.reachable = true;
    await page.clock.runFor(1000);
    await page.waitForFunction(() => Boolean(window.app && window.app.$el));
    assert.equal(loads.count, 2);
    const seen = await screen(page);
    assert.equal(seen.notice, false);
    assert.ok(!seen.text.includes('Iniciando o painel'), seen.text);
    assert.ok(seen.text.includes('AGUARDANDO'), seen.text);
  });

  // The page's own script failing while it starts: a script that does not
  // compile (a broken build), an error thrown by a start-up hook, which Vue
  // would otherwise only log, and an error while drawing the first screen.
  const brokenStarts = [
    {
      name: 'a script that does not compile',
      breakPage: (html) => html.replace("'use strict';", "'use strict';\nconst quebrado = ;"),
    },
    {
      name: 'an error thrown in mounted',
      breakPage: (html) => html.replace('  mounted() {\n', "  mounted() {\n    throw new Error('falha ao montar');\n"),
    },
    {
      name: 'an error while drawing the first screen',
      breakPage: (html) =>
        html.replace('listaOrdenada() {\n', "listaOrdenada() {\n      throw new TypeError('falha ao desenhar');\n"),
    },
  ];
  for (const { name, breakPage } of brokenStarts) {
    it(`shows on ${name} and retries after the delay`, async () => {
      const original = await readFile(PAGE_FILE, 'utf8');
      const html = breakPage(original);
      assert.notEqual(html, original, 'the page was not broken as intended');
      const { page, loads } = await open({
        vue: { reachable: true },
        html,
        storage: configuredStorage({ slug: 'ubs-teste' }),
      });
      const state = `start-failure-${name.replaceAll(' ', '-')}`;
      await expectNotice(page, state);
      // Half a panel must not poll (nor announce) behind the notice.
      await page.clock.runFor(RETRY_MS - 1000);
      assert.equal(loads.polls, 0);
      assert.equal(loads.count, 1);
      await page.clock.runFor(1000);
      await reloaded(loads);
      await page.waitForLoadState('load');
      await expectNotice(page, `${state}-again`);
    });
  }

  it('never shows on a normal start, with or without the CDN', async () => {
    for (const cdn of [true, false]) {
      const { page } = await open({ vue: { reachable: true, cdn }, storage: configuredStorage({ slug: 'ubs-teste' }) });
      await page.waitForFunction(() => Boolean(window.app && window.app.$el));
      // Past the retry delay and the start deadline.
      await page.clock.runFor(2 * 60000);
      const seen = await screen(page);
      assert.equal(seen.notice, false);
      assert.equal(await page.evaluate(() => document.documentElement.classList.contains('falha-inicio')), false);
      assert.ok(!seen.text.includes('Iniciando o painel'));
      await context.close();
      context = null;
    }
  });
});
