// Nobody scrolls a television: a waiting list longer than its pane turns its
// pages by itself, and so does a strip whose five calls are wider than it.
// Each page stays 8 s, the next begins with the first entry the last one did
// not show whole, and after the last page the list is back at its start; the
// heading and the clock never move, a short list stays still, and a new poll
// keeps the page on view unless that page is gone. Time is Playwright's fake
// clock; the scrolling and drawing are Chromium's own.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { FakeService } from '../support/fake-service.js';
import {
  panelSuite,
  configuredStorage,
  advance,
  waitFor,
  saveScreenshot,
  record,
  call,
} from '../support/panel.js';

const VIEWPORT = { width: 1366, height: 768 };
const HOLD_MS = 8000;

const FIRST_NAMES = ['Maria', 'José', 'Ana', 'João', 'Francisca', 'Antônio', 'Adriana', 'Carlos', 'Juliana', 'Paulo'];

// Thirty patients of every risk, some aged (so priority banners stand among
// the cards) and some with names long enough for a card of two lines.
const thirtyPatients = () =>
  Array.from({ length: 30 }, (_, index) =>
    record(100 + index, `${FIRST_NAMES[index % 10]} ${index % 7 === 3 ? 'Aparecida dos Santos Oliveira de Souza Lima ' : ''}Paciente ${index + 1}`, {
      risco: [10, 8, 5, 1][index % 4],
      classe: ['ALTA', 'INTERMEDIÁRIA', 'BAIXA', 'NÃO CLASSIFICADO'][index % 4],
      idade: index % 5 === 0 ? 70 : 30 + index,
      chegada: `2025-03-14 07:${String(10 + index).padStart(2, '0')}:00`,
    })
  );

// What a list (or the strip's row) shows now: its scroll position, its drawn
// entries from top to bottom with where they are, and where the heading and
// the clock are. `entries` is the list's entry selector.
const view = ({ list, entries, axis }) => {
  const area = document.querySelector(list);
  const box = area.getBoundingClientRect();
  const start = axis === 'x' ? 'left' : 'top';
  const end = axis === 'x' ? 'right' : 'bottom';
  const drawn = [...area.querySelectorAll(entries)].map((entry) => {
    const r = entry.getBoundingClientRect();
    return {
      label: entry.classList.contains('banner-prioridade') ? 'banner' : entry.innerText.split('\n')[0].trim(),
      offset: r[start] - box[start],
      whole: r[start] >= box[start] - 0.5 && r[end] <= box[end] + 0.5,
      seen: r[end] > box[start] + 0.5 && r[start] < box[end] - 0.5,
    };
  });
  return {
    position: axis === 'x' ? area.scrollLeft : area.scrollTop,
    atEnd:
      axis === 'x'
        ? area.scrollLeft + area.clientWidth >= area.scrollWidth - 1
        : area.scrollTop + area.clientHeight >= area.scrollHeight - 1,
    drawn,
    whole: drawn.filter((entry) => entry.whole).map((entry) => entry.label),
    firstCut: drawn.find((entry) => !entry.whole && entry.offset > 0)?.label ?? null,
    heading: __probe.rect('.lista-container h1'),
    clock: __probe.rect('.relogio'),
    label: __probe.rect(__probe.deepest('.footer-history', 'ÚLTIMOS')),
    relogio: window.app.relogio,
  };
};

const LIST = { list: '.scroll-list', entries: '.card, .banner-prioridade', axis: 'y' };
const STRIP = { list: '.history-row', entries: '.history-item', axis: 'x' };

// Waits until the list has stopped moving: the waiting list draws the entries
// near view only after the browser's scroll event, and may then set the page
// right by a few pixels.
async function settled(page, what) {
  let last = null;
  let same = 0;
  const deadline = Date.now() + 10000;
  while (same < 3) {
    await advance(page, 0);
    const now = JSON.stringify(await page.evaluate(view, what));
    same = now === last ? same + 1 : 0;
    last = now;
    if (Date.now() > deadline) throw new Error('the list never settled');
    await new Promise((resolve) => setTimeout(resolve, 60));
  }
  return JSON.parse(last);
}

const cardNumber = (label) => Number.parseInt(label, 10);

// Turns one page and checks that it began where the last one ended.
async function turn(page, what, before, wait = HOLD_MS) {
  await advance(page, wait);
  const after = await settled(page, what);
  if (before.atEnd) {
    assert.equal(after.position, 0, 'after the last page the list is back at its start');
  } else {
    const first = after.drawn.find((entry) => entry.whole);
    if (after.atEnd) {
      // The last page ends with the list, so it may begin a little before.
      assert.ok(after.whole.includes(before.firstCut), 'the last page shows the entry the last one cut');
      assert.ok(after.drawn.at(-1).whole, 'the last page shows the last entry whole');
    } else {
      assert.equal(first.label, before.firstCut, 'the page begins with the entry the last one cut');
      assert.ok(Math.abs(first.offset) <= 1, `the page begins at its top edge (${first.offset})`);
    }
    assert.ok(after.position > before.position, 'the list moved on');
  }
  return after;
}

// A panel configured for the fake service's account, signed in with its password.
function openConfigured(open, service) {
  return open({
    service,
    storage: configuredStorage({ slug: service.account.slug }),
    password: service.account.pass,
  });
}

// A configured panel whose first poll brought the given thirty patients, with cards drawn.
async function openThirty(open, records) {
  const service = new FakeService({ units: ['UBS Vila Nova'], records });
  const page = await openConfigured(open, service);
  await advance(page, 2000);
  await waitFor(page, () => window.app.listaOrdenada.length === 30 && document.querySelectorAll('.card').length > 0);
  return { service, page };
}

describe('a list that overflows turns its pages by itself', () => {
  const { open } = panelSuite(VIEWPORT);

  it('shows each of thirty waiting patients whole, page by page, and starts over', async () => {
    const { page } = await openThirty(open, thirtyPatients());
    let now = await settled(page, LIST);
    const still = { heading: now.heading, clock: now.clock };
    assert.equal(now.position, 0);
    assert.ok(now.firstCut !== null, 'thirty patients do not fit one page');

    // A page stays a while before it turns.
    await advance(page, HOLD_MS - 100);
    assert.equal((await settled(page, LIST)).position, 0, 'the first page is held');
    await saveScreenshot(page, 'pagina-1', VIEWPORT);

    const seen = new Set();
    let pages = 1;
    let wait = 100;
    for (;;) {
      for (const label of now.whole) if (label !== 'banner') seen.add(cardNumber(label));
      assert.deepEqual({ heading: now.heading, clock: now.clock }, still, 'heading and clock stay in place');
      if (now.atEnd) break;
      now = await turn(page, LIST, now, wait);
      wait = HOLD_MS;
      pages += 1;
      await saveScreenshot(page, `pagina-${pages}`, VIEWPORT);
      assert.ok(pages < 20, 'the list reaches its last page');
    }
    assert.ok(pages >= 3, `thirty patients take several pages (${pages})`);
    assert.deepEqual([...seen].sort((a, b) => a - b), Array.from({ length: 30 }, (_, i) => i + 1), 'every patient shown whole');
    now = await turn(page, LIST, now);
    assert.equal(now.position, 0);
    assert.equal(now.whole[0], 'banner', 'back at the head of the list');
  });

  it('keeps its page across a new poll, starts over when that page is gone, and stands still once it fits', async () => {
    const patients = thirtyPatients();
    const { service, page } = await openThirty(open, patients);
    let now = await turn(page, LIST, await settled(page, LIST));
    assert.equal(now.relogio, '08:00:10', 'the clock keeps time while the list turns');

    // One more patient arrives: the page on view stays.
    const second = now;
    service.records = [
      ...patients,
      record(999, 'Recém Chegado', { risco: 0, classe: 'NÃO CLASSIFICADO', chegada: '2025-03-14 07:59:00' }),
    ];
    await advance(page, 2000);
    await waitFor(page, () => window.app.listaOrdenada.length === 31);
    now = await settled(page, LIST);
    assert.equal(now.relogio, '08:00:12');
    assert.ok(Math.abs(now.position - second.position) <= 1, 'the page stays after a poll');
    assert.deepEqual(now.whole, second.whole, 'the same entries are on view');

    // The poll's 2 s counted towards the hold; the list then turns on to its
    // last page.
    now = await turn(page, LIST, now, HOLD_MS - 2000);
    while (!now.atEnd) now = await turn(page, LIST, now);

    // Most patients are seen: the last page no longer exists, and the list
    // starts over from its head.
    service.records = patients.slice(0, 12);
    await advance(page, 2000);
    await waitFor(page, () => window.app.listaOrdenada.length === 12);
    now = await settled(page, LIST);
    assert.equal(now.position, 0, 'back at the start when the page is gone');
    assert.ok(now.firstCut !== null, 'twelve patients still take more than one page');

    // A list that fits stays still.
    service.records = patients.slice(0, 3);
    await advance(page, 2000);
    await waitFor(page, () => window.app.listaOrdenada.length === 3);
    const short = await settled(page, LIST);
    assert.equal(short.firstCut, null, 'three patients fit one page');
    await advance(page, 3 * HOLD_MS);
    now = await settled(page, LIST);
    assert.equal(now.position, 0);
    assert.deepEqual(now.drawn, short.drawn, 'nothing moves');
    await saveScreenshot(page, 'lista-curta', VIEWPORT);
  });
});

describe('a strip wider than the screen turns sideways by itself', () => {
  const { open } = panelSuite(VIEWPORT);

  it('shows each of the last five calls whole, in turn, under a label that stays', async () => {
    const strip = [
      call(201, 'Maria da Conceição Aparecida de Albuquerque Cavalcanti', 'CONSULTÓRIO DE SERVIÇO SOCIAL', 12),
      call(202, 'Antônio Marcos Ribeiro da Silva Santos', 'CONSULTÓRIO DE FISIOTERAPIA', 9),
      call(203, 'Juliana Costa Almeida Pereira Lima', 'CONSULTÓRIO DE ODONTOLOGIA', 6),
      call(204, 'Sebastião Alves de Oliveira Souza', 'CONSULTÓRIO DE PSICOLOGIA', 3),
      call(205, 'Raimunda Nonata Ferreira Gomes', 'SALA DE TRIAGEM', 10),
    ];
    const page = await openConfigured(open, new FakeService({ units: ['UBS Vila Nova'], histories: { HISTORICO_GERAL: strip } }));
    await waitFor(page, () => document.querySelectorAll('.history-item').length === 5);
    let now = await settled(page, STRIP);
    const label = now.label;
    assert.ok(now.firstCut !== null, `five calls do not fit the strip at ${VIEWPORT.width} px`);
    await saveScreenshot(page, 'historico-pagina-1', VIEWPORT);

    const seen = new Set(now.whole);
    let pages = 1;
    while (!now.atEnd) {
      now = await turn(page, STRIP, now);
      pages += 1;
      for (const name of now.whole) seen.add(name);
      assert.deepEqual(now.label, label, 'the label stays');
      await saveScreenshot(page, `historico-pagina-${pages}`, VIEWPORT);
      assert.ok(pages < 6, 'the strip reaches its last call');
    }
    assert.equal(seen.size, 5, 'every call shown whole');
    now = await turn(page, STRIP, now);
    assert.equal(now.position, 0, 'back at the newest call');

    // Two calls fit: the strip stands still.
    await page.evaluate(() => (window.app.ultimosChamados = window.app.ultimosChamados.slice(0, 2)));
    now = await settled(page, STRIP);
    assert.equal(now.firstCut, null);
    await advance(page, 3 * HOLD_MS);
    assert.deepEqual({ ...(await settled(page, STRIP)), relogio: null }, { ...now, relogio: null }, 'nothing moves');
  });
});
