// The panel page in Chromium against the real reference service on loopback:
// nothing between them is routed or faked, so the service's own CORS answers
// decide whether the page may talk to it. An operator signs in and chooses a
// unit, the unit's waiting list appears, a reception system pushes a status
// change, the panel calls the patient and uploads its strip, and a second
// panel that starts afterwards shows that strip.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium, VIEWPORTS } from '../page/support/chromium.js';
import { startPageServer } from '../page/support/page-server.js';
import {
  openPanel,
  configuredStorage,
  advance,
  waitFor,
  saveScreenshot,
  record,
} from '../page/support/panel.js';
import { ReferenceService } from '../harness/index.mjs';

const USER = 'recepcao.vilanova';
const PASSWORD = 'Ipê amarelo 2025';
const UNIT = 'UBS Vila Nova';
const OTHER_UNIT = 'UBS São João';
const VIEWPORT = VIEWPORTS[0];

const RECORDS = [
  record(301, 'Benedita Souza', {
    risco: 5,
    classe: 'BAIXA',
    idade: 70,
    chegada: '2025-03-14 07:20:00',
    unidade: UNIT,
  }),
  record(302, 'Cícero Romão Batista', {
    risco: 10,
    classe: 'ALTA',
    idade: 40,
    chegada: '2025-03-14 07:45:00',
    unidade: UNIT,
  }),
  record(303, 'Luzia Gonçalves', {
    risco: 5,
    classe: 'BAIXA',
    idade: 33,
    chegada: '2025-03-14 07:05:00',
    unidade: UNIT,
  }),
  record(304, 'Damião Cordeiro', {
    risco: 10,
    classe: 'ALTA',
    idade: 50,
    chegada: '2025-03-14 07:00:00',
    unidade: OTHER_UNIT,
  }),
];
// What the Vila Nova panel must list, in order: risk, then age group, then arrival.
const VILA_NOVA_ORDER = ['Cícero Romão Batista', 'Benedita Souza', 'Luzia Gonçalves'];

const cardNames = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('.card .card-nome')].map((title) =>
      title.innerText
        .replace(/\s*👴.*$/, '')
        .replace(/^\d+\.\s*/, '')
        .trim()
    )
  );

describe('panel page against the reference service', () => {
  let service;
  let pages;
  let browser;
  let slug;

  before(async () => {
    service = await ReferenceService.create({ port: 0, user: USER, password: PASSWORD, units: [UNIT, OTHER_UNIT] });
    slug = service.slug;
    await service.putRecords(RECORDS);
    pages = await startPageServer();
    await service.start({ allowOrigins: [pages.origin] });
    pages.setServiceUrl(service.url);
    browser = await launchChromium();
  });

  after(async () => {
    await browser?.close();
    await pages?.close();
    await service?.remove();
  });

  it('signs in, lists the unit, calls a pushed status change and hands its strip to a second panel', async () => {
    const first = await openPanel(browser, { viewport: VIEWPORT, origin: pages.origin });
    const page = first.page;

    // Sign in and choose the unit in the overlay, as an operator does.
    await waitFor(page, () => document.querySelector('.config-box') !== null);
    await page.getByPlaceholder('Usuário').fill(USER);
    await page.getByPlaceholder('Senha').fill(PASSWORD);
    await page.getByRole('button', { name: 'ENTRAR' }).click();
    await waitFor(page, () => document.querySelectorAll('.config-box option').length === 3, undefined, {
      what: 'the unit list from the service',
    });
    assert.equal(
      await page.evaluate(() => __probe.deepest('.config-box', 'Conectado').innerText.trim()),
      `✅ Conectado: ${slug}`
    );
    await page.locator('.config-box select#unidade').selectOption({ label: UNIT });
    await page.getByRole('button', { name: 'SALVAR E INICIAR' }).click();
    await waitFor(page, () => document.querySelector('.config-box') === null);

    // The first poll brings the unit's waiting list; the other unit's patient stays out.
    await advance(page, 2000);
    await waitFor(page, () => document.querySelectorAll('.card').length > 0, undefined, {
      what: 'the first poll answered',
    });
    assert.deepEqual(await cardNames(page), VILA_NOVA_ORDER);

    // A reception system moves Benedita into a consulting room.
    const pushed = await service.post({
      acao: 'enviar_atendimentos',
      auth: { slug, user: USER, pass: PASSWORD },
      dados: [{ ...RECORDS[0], status_atendimento: 'EM ATENDIMENTO', tipo_atendimento: 'CRM' }],
    });
    assert.equal(pushed.success, true, JSON.stringify(pushed));

    await advance(page, 2000);
    await waitFor(page, () => window.app.filaAudio.length > 0 || window.app.chamadaMaisRecente !== null, undefined, {
      what: 'the call detected',
    });
    await advance(page, 1000);
    await waitFor(page, () => document.querySelector('.paciente-nome') !== null);
    assert.equal(await page.locator('.paciente-nome').innerText(), 'Benedita Souza');
    assert.equal(await page.locator('.destino-box').innerText(), 'CONSULTÓRIO MÉDICO');
    assert.deepEqual(await cardNames(page), ['Cícero Romão Batista', 'Luzia Gonçalves']);
    await saveScreenshot(page, 'servico-chamada', VIEWPORT);

    // The panel uploaded its strip with the stored credentials; the service keeps it.
    const history = { acao: 'ler_dados_painel', slug, tipo: 'HISTORICO_UBS_VILA_NOVA' };
    const deadline = Date.now() + 10000;
    let strip = await service.post(history);
    while (!(strip.data?.length > 0) && Date.now() < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 50));
      strip = await service.post(history);
    }
    assert.equal(strip.success, true);
    assert.deepEqual(
      strip.data.map(({ id_atendimento, nome_paciente, destino, tipo_atendimento }) => ({
        id_atendimento,
        nome_paciente,
        destino,
        tipo_atendimento,
      })),
      [{ id_atendimento: 301, nome_paciente: 'Benedita Souza', destino: 'CONSULTÓRIO MÉDICO', tipo_atendimento: 'CRM' }]
    );

    await advance(page, 1500);
    assert.deepEqual(
      (await page.evaluate(() => window.__speechFake.spoken)).map(({ text }) => text),
      ['Atenção paciente: Benedita Souza. Comparecer ao: CONSULTÓRIO MÉDICO']
    );
    await first.context.close();

    // A second panel of the same unit starts and finds the strip on the service.
    const second = await openPanel(browser, {
      viewport: VIEWPORT,
      origin: pages.origin,
      storage: configuredStorage({ slug, unit: UNIT, user: USER }),
      password: PASSWORD,
    });
    await waitFor(second.page, () => document.querySelectorAll('.history-item').length > 0, undefined, {
      what: 'the strip read from the service',
    });
    const items = await second.page.evaluate(() =>
      [...document.querySelectorAll('.history-item')].map((item) => item.innerText)
    );
    assert.deepEqual(
      items.map((text) => text.split('\n').map((line) => line.trim())),
      [['Benedita Souza', 'CONSULTÓRIO MÉDICO']]
    );
    await saveScreenshot(second.page, 'servico-segundo-painel', VIEWPORT);
    await second.context.close();
  });
});
