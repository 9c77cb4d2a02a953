// The service's status page in Chromium, on a phone's screen, against the real
// reference service: three panels at different loopback addresses poll it,
// one stops, and the service's clock (set by a file) moves past the silence
// bound inside the opening hours. Without a sign-in the page shows nothing.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { mkdtemp, rename, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchChromium } from '../page/support/chromium.js';
import { ReferenceService, waitFor } from '../harness/index.mjs';

const USER = 'ti.prefeitura';
const PASSWORD = 'Jacarandá 2026';
const AGENT = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 vorlane';
const PANELS = [
  { address: '127.0.0.31', name: 'Recepção 1' },
  { address: '127.0.0.32', name: 'Recepção 2' },
  { address: '127.0.0.33', name: 'Farmácia' },
];
// Monday 14 December 2026, UTC, in seconds.
const monday = (hour, minute) => Date.UTC(2026, 11, 14, hour, minute) / 1000;

// One request of a panel from its own address, with the panel's user agent.
function postFrom(port, address, payload) {
  const body = JSON.stringify(payload);
  return new Promise((resolve, reject) => {
    const request = http.request(
      {
        host: '127.0.0.1',
        port,
        path: '/sincronizar/painel.php',
        method: 'POST',
        localAddress: address,
        headers: { 'Content-Type': 'application/json', 'User-Agent': AGENT, 'Content-Length': Buffer.byteLength(body) },
      },
      (response) => {
        let text = '';
        response.on('data', (chunk) => (text += chunk));
        response.on('end', () => resolve(JSON.parse(text)));
      },
    );
    request.on('error', reject);
    request.end(body);
  });
}

const poll = (port, slug, address) => postFrom(port, address, { acao: 'ler_dados_painel', slug, tipo: 'ATENDIMENTOS' });

describe('status page against the reference service', () => {
  let service;
  let browser;
  let folder;
  let clock;

  const setClock = async (seconds) => {
    await writeFile(clock + '.new', `${seconds}\n`);
    await rename(clock + '.new', clock);
  };

  before(async () => {
    folder = await mkdtemp(join(tmpdir(), 'vorlane-status-'));
    clock = join(folder, 'clock');
    await setClock(monday(10, 0));
    service = await ReferenceService.create({ port: 0, user: USER, password: PASSWORD, units: ['UBS Vila Nova'] });
    await service.admin(['set-hours', '--db', service.db, '--user', USER, '--hours', 'seg-sex 07:00-19:00']);
    for (const panel of PANELS) {
      await service.admin(['name-panel', '--db', service.db, '--user', USER, '--address', panel.address, '--name', panel.name]);
    }
    await service.start({ args: ['--time-zone', 'UTC'], testClock: clock });
    const signedIn = await postFrom(service.port, PANELS[0].address, { acao: 'login_painel', user: USER, pass: PASSWORD });
    service.slug = signedIn.slug;
    browser = await launchChromium();
  });

  after(async () => {
    await browser?.close();
    await service?.remove();
    if (folder) await rm(folder, { recursive: true, force: true });
  });

  it('shows nothing before the sign-in, then every panel with the silent one first, in red', async () => {
    for (const panel of PANELS) assert.equal((await poll(service.port, service.slug, panel.address)).success, true);
    // The third panel stops; past two minutes inside the hours it is silent.
    await setClock(monday(10, 3));
    for (const panel of PANELS.slice(0, 2)) await poll(service.port, service.slug, panel.address);

    const context = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true });
    const page = await context.newPage();
    const answers = [];
    page.on('response', (response) => answers.push(response.url()));
    await page.goto(`http://127.0.0.1:${service.port}/painel/estado`);
    assert.equal(await page.title(), 'Estado dos painéis');
    assert.equal(await page.locator('#paineis li').count(), 0);
    assert.ok(!(await page.content()).includes('127.0.0.3'));

    // A wrong password shows the service's message and no list.
    await page.getByLabel('Usuário').fill(USER);
    await page.getByLabel('Senha').fill('errada');
    await page.getByRole('button', { name: 'Entrar' }).click();
    await waitFor(async () => (await page.locator('#erro').innerText()) !== '', { what: 'the refusal' });
    assert.equal(await page.locator('#paineis li').count(), 0);
    // The password never travels in an address.
    assert.ok(answers.every((url) => !url.includes('errada')), answers.join(' '));

    await page.getByLabel('Senha').fill(PASSWORD);
    await page.getByRole('button', { name: 'Entrar' }).click();
    await waitFor(async () => (await page.locator('#paineis li').count()) === 3, { what: 'the list of panels' });
    await waitFor(async () => (await page.locator('#paineis li').first().getAttribute('class')) === 'silencioso', {
      what: 'the silent panel first',
    });
    const first = page.locator('#paineis li').first();
    assert.equal(await first.locator('.nome').innerText(), 'Farmácia');
    assert.match(await first.locator('.consulta').innerText(), /^última consulta há 3 min — sem resposta$/);
    assert.equal(await first.locator('.endereco').innerText(), '127.0.0.33');
    const [red, green, blue] = (await first.evaluate((item) => getComputedStyle(item).color)).match(/\d+/g).map(Number);
    assert.ok(red > 150 && green < 80 && blue < 80, `red text, got ${red},${green},${blue}`);
    assert.deepEqual(await page.locator('#paineis li .nome').allInnerTexts(), ['Farmácia', 'Recepção 1', 'Recepção 2']);
    assert.deepEqual(await page.locator('#paineis li').evaluateAll((items) => items.map((item) => item.className)), [
      'silencioso',
      'respondendo',
      'respondendo',
    ]);
    // Readable on a phone: nothing wider than the screen.
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));

    // It refreshes itself: the third panel answers again and turns green.
    await poll(service.port, service.slug, PANELS[2].address);
    await waitFor(async () => (await page.locator('#paineis li.silencioso').count()) === 0, {
      timeoutMs: 30000,
      what: 'the page to refresh itself',
    });

    // "Sair" shows the sign-in again and ends the session at the service:
    // the token is worth nothing afterwards, even to whoever saw it.
    const token = await page.evaluate(() => sessao); // eslint-disable-line no-undef
    assert.match(token, /^[0-9a-f]{64}$/);
    await page.getByRole('button', { name: 'Sair' }).click();
    await waitFor(async () => await page.locator('#entrada').isVisible(), { what: 'the sign-in again' });
    assert.equal(await page.locator('#estado').isVisible(), false);
    const listWith = (session) =>
      page.evaluate(async (sessao) => {
        const answer = await fetch('/painel/estado', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ acao: 'listar', sessao }),
        });
        return answer.status;
      }, session);
    await waitFor(async () => (await listWith(token)) === 401, { what: 'the session to end' });
    await context.close();
  });
});
