// The accessible palette in real Chromium, checked by axe-core against WCAG
// 2.1 A and AA: no serious or critical violation on the main screen (a call
// on screen, every risk class, the priority banner and age badge, the strip)
// nor in the configuration overlay; the risk class in words on every card and
// every item of the strip, whole and in view; nothing animating by itself. The default palette, the panel's designed
// colours, is run through the same rules to show they do find its faint pairs.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { FakeService } from '../support/fake-service.js';
import { panelSuite, configuredStorage, advance, waitFor, saveScreenshot, record, call } from '../support/panel.js';

const AXE_FILE = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
const VIEWPORT = { width: 1366, height: 768 };
const CLASSES = [
  ['ALTA', 10, 'RISCO ALTO'],
  ['INTERMEDIÁRIA', 8, 'RISCO INTERMEDIÁRIO'],
  ['BAIXA', 5, 'RISCO BAIXO'],
  ['NÃO CLASSIFICADO', 0, 'NÃO CLASSIFICADO'],
];

const records = () => [
  record(1, 'Roberto Carlos Lima', { status: 'EM ESCUTA INICIAL', classe: 'ALTA', risco: 10 }),
  ...CLASSES.flatMap(([classe, risco], i) => [
    record(10 + i, `Paciente ${classe}`, { classe, risco, idade: 30 }),
    record(20 + i, `Idoso ${classe}`, { classe, risco, idade: 72 }),
  ]),
];

// Runs axe-core in the page with the WCAG 2.1 A and AA rules; resolves to the
// violations as { id, impact, targets }.
async function axeViolations(page) {
  await page.addScriptTag({ path: AXE_FILE });
  return page.evaluate(async () => {
    const result = await window.axe.run(document, {
      runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] },
      resultTypes: ['violations'],
    });
    return result.violations.map((v) => ({ id: v.id, impact: v.impact, targets: v.nodes.map((n) => n.target.join(' ')) }));
  });
}

const grave = (violations) => violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');

async function showCall(page) {
  await advance(page, 2000);
  await waitFor(page, () => Boolean(window.app.chamadaMaisRecente), undefined, { what: 'the call on screen' });
  await advance(page, 100);
  // axe-core schedules its own work on timers; from here the page's clock runs freely.
  await page.clock.resume();
}

describe('the accessible palette', () => {
  const suite = panelSuite(VIEWPORT);
  const open = (choices) =>
    suite.open({
      storage: configuredStorage({ slug: 'ubs-demo', choices }),
      service: new FakeService({
        units: ['UBS Vila Nova'],
        records: records(),
        histories: {
          HISTORICO_GERAL: CLASSES.slice(1).map(([classe, risco], i) => call(90 + i, `Chamado ${classe}`, 'CONSULTÓRIO MÉDICO', risco)),
        },
      }),
    });

  it('passes WCAG 2.1 AA on the main screen and in the overlay, and names each card\'s risk class', async () => {
    const page = await open({ paletaAcessivel: true });
    await showCall(page);
    await saveScreenshot(page, 'paleta-acessivel', VIEWPORT);

    const cards = await page.evaluate(() =>
      [...document.querySelectorAll('.card')].map((card) => ({
        nome: card.querySelector('.card-nome').textContent,
        classe: card.querySelector('.classe-risco')?.textContent.trim() ?? null,
        visivel: (() => {
          const box = card.querySelector('.classe-risco')?.getBoundingClientRect();
          return Boolean(box && box.width > 0 && box.height > 0);
        })(),
      })),
    );
    assert.equal(cards.length, 8);
    for (const card of cards) {
      const expected = CLASSES.find(([classe]) => card.nome.includes(classe))[2];
      assert.equal(card.classe, expected, card.nome);
      assert.ok(card.visivel, card.nome);
    }
    // The call on screen went first on the strip, so it holds every class.
    const strip = await page.evaluate(() =>
      [...document.querySelectorAll('.history-item')].map((item) => {
        const words = item.querySelector('.history-risco');
        const box = words?.getBoundingClientRect();
        const itemBox = item.getBoundingClientRect();
        const footer = document.querySelector('.footer-history').getBoundingClientRect();
        return {
          nome: item.querySelector('.history-nome').textContent,
          classe: words?.textContent.trim() ?? null,
          whole: Boolean(words) && words.scrollWidth <= words.clientWidth,
          inside: Boolean(box) && box.height > 0 && box.top >= itemBox.top && box.bottom <= itemBox.bottom && itemBox.bottom <= footer.bottom,
        };
      }),
    );
    assert.deepEqual(
      strip.map(({ classe }) => classe),
      ['RISCO ALTO', ...CLASSES.slice(1).map(([, , words]) => words)],
    );
    for (const item of strip) assert.ok(item.whole && item.inside, `${item.nome}: ${JSON.stringify(item)}`);
    // Nothing moves or blinks by itself: no animation or transition is running.
    await page.waitForTimeout(500);
    assert.equal(await page.evaluate(() => document.getAnimations().length), 0);

    const screen = await axeViolations(page);
    assert.deepEqual(grave(screen), [], JSON.stringify(screen, null, 2));

    await page.keyboard.press('F2');
    await waitFor(page, () => Boolean(document.querySelector('.overlay #exibicao-nome')), undefined, { what: 'the overlay' });
    await saveScreenshot(page, 'paleta-acessivel-configuracao', VIEWPORT);
    const overlay = await axeViolations(page);
    assert.deepEqual(grave(overlay), [], JSON.stringify(overlay, null, 2));
  });

  it('is off by default, where the same rules find the designed colours\' low contrast', async () => {
    const page = await open({});
    await showCall(page);
    assert.equal(await page.evaluate(() => document.querySelectorAll('.classe-risco, .history-risco').length), 0);
    const violations = await axeViolations(page);
    assert.ok(grave(violations).some((v) => v.id === 'color-contrast'), JSON.stringify(violations));
  });
});
