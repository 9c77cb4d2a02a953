// What happens when the panel holds more than fits: a long waiting list
// scrolls inside its pane under a heading and clock that stay put, a long
// name in the strip is cut with an ellipsis on one line, and a strip of five
// wide calls scrolls sideways while its label stays.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { VIEWPORTS, viewportName } from '../support/chromium.js';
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

const FIRST_NAMES = ['Maria', 'José', 'Ana', 'João', 'Francisca', 'Antônio', 'Adriana', 'Carlos', 'Juliana', 'Paulo'];
const LONG_NAME = 'Maria da Conceição Aparecida de Albuquerque Cavalcanti Figueiredo Nascimento';

const classFor = (risk) =>
  risk >= 10 ? 'ALTA' : risk >= 8 ? 'INTERMEDIÁRIA' : risk >= 5 ? 'BAIXA' : 'NÃO CLASSIFICADO';

// Enough patients to overflow the list pane even on a full-HD screen.
const manyPatients = () =>
  Array.from({ length: 24 }, (_, index) =>
    record(100 + index, `${FIRST_NAMES[index % FIRST_NAMES.length]} Paciente ${index + 1}`, {
      risco: index % 11,
      classe: classFor(index % 11),
      idade: 20 + ((index * 7) % 70),
      chegada: `2025-03-14 07:${String(10 + index).padStart(2, '0')}:00`,
    })
  );

const wideStrip = [
  call(201, LONG_NAME, 'CONSULTÓRIO DE SERVIÇO SOCIAL', 12),
  call(202, 'Antônio Marcos Ribeiro da Silva Santos', 'CONSULTÓRIO DE FISIOTERAPIA', 9),
  call(203, 'Juliana Costa Almeida Pereira Lima', 'CONSULTÓRIO DE ODONTOLOGIA', 6),
  call(204, 'Sebastião Alves de Oliveira Souza', 'CONSULTÓRIO DE PSICOLOGIA', 3),
  call(205, 'Raimunda Nonata Ferreira Gomes', 'SALA DE TRIAGEM', 10),
];

// A long list draws only the cards near view. The scroll event comes with the
// browser's next frame; this waits until the pane has taken the new position.
async function paneFollowed(page) {
  await waitFor(page, () => {
    const list = document.querySelector('.scroll-list');
    const step = window.app.passoEntradaFila || 122;
    return Math.abs(window.app.rolagemFila.topo - list.scrollTop) < step;
  });
  await advance(page, 0);
}

// Where the list pane's heading and clock are drawn.
const headingAndClock = (page) =>
  page.evaluate(() => ({
    heading: __probe.rect('.lista-container h1'),
    clock: __probe.rect(__probe.deepest('.lista-container', window.app.relogio)),
  }));

for (const viewport of VIEWPORTS) {
  describe(`panel overflow at ${viewportName(viewport)}`, () => {
    const suite = panelSuite(viewport);
    let page;
    const open = async (service) => {
      page = await suite.open({
        service,
        storage: configuredStorage({ slug: service.account.slug }),
        password: service.account.pass,
      });
    };

    it('scrolls a long waiting list inside its pane while the heading and the clock stay', async () => {
      await open(new FakeService({ units: ['UBS Vila Nova'], records: manyPatients() }));
      await advance(page, 2000);
      await waitFor(page, () => window.app.listaOrdenada.length === 24 && document.querySelectorAll('.card').length > 0);
      await advance(page, 0);

      const layout = await page.evaluate(() => {
        const list = document.querySelector('.scroll-list');
        return {
          overflowY: getComputedStyle(list).overflowY,
          scrollHeight: list.scrollHeight,
          clientHeight: list.clientHeight,
          list: __probe.rect(list),
          pane: __probe.rect('.lista-container'),
          strip: __probe.rect('.footer-history'),
          cardsInList: [...document.querySelectorAll('.card')].every((card) => list.contains(card)),
        };
      });
      assert.match(layout.overflowY, /^(auto|scroll)$/);
      assert.ok(layout.scrollHeight > layout.clientHeight, 'the list overflows its area');
      assert.ok(layout.cardsInList, 'every card is inside the scrolling list');
      assert.ok(
        layout.list.y + layout.list.height <= layout.pane.y + layout.pane.height + 0.5,
        'the list ends inside its pane'
      );
      assert.ok(layout.pane.y + layout.pane.height <= layout.strip.y + 0.5, 'the pane ends above the strip');

      const before = await headingAndClock(page);
      const scrolled = await page.evaluate(() => {
        const list = document.querySelector('.scroll-list');
        const firstCard = () => __probe.rect('.card').y;
        const startY = firstCard();
        list.scrollTop = list.scrollHeight;
        return { moved: startY - firstCard(), scrollTop: list.scrollTop };
      });
      assert.ok(scrolled.scrollTop > 0);
      assert.ok(Math.abs(scrolled.moved - scrolled.scrollTop) < 1, 'the cards move by the scrolled distance');
      // The pane then draws the cards now in view, down to the last patient.
      await paneFollowed(page);
      const end = await page.evaluate(() => {
        const last = [...document.querySelectorAll('.card')].pop();
        const box = __probe.rect(last);
        const area = __probe.rect('.scroll-list');
        return {
          number: Number.parseInt(last.querySelector('.card-nome').innerText, 10),
          lastBottom: box.y + box.height,
          areaBottom: area.y + area.height,
        };
      });
      assert.equal(end.number, 24, 'the last patient is drawn at the end of the list');
      assert.ok(end.lastBottom <= end.areaBottom + 1, 'the last card can be scrolled into view');
      assert.deepEqual(await headingAndClock(page), before, 'heading and clock do not move');
      await saveScreenshot(page, 'fila-rolada', viewport);
    });

    it('draws only the cards near view of a long list, and scrolls through all of it', async () => {
      const total = 400;
      const patients = Array.from({ length: total }, (_, index) =>
        record(1000 + index, `Paciente ${index + 1}`, {
          risco: 0,
          classe: 'NÃO CLASSIFICADO',
          idade: 30,
          chegada: `2025-03-14 ${String(7 + Math.floor(index / 60)).padStart(2, '0')}:${String(index % 60).padStart(2, '0')}:00`,
        })
      );
      const service = new FakeService({ units: ['UBS Vila Nova'], records: patients });
      await open(service);
      await advance(page, 2000);
      await waitFor(page, () => document.querySelectorAll('.card').length > 0);
      await advance(page, 0);

      // The numbers of the cards whose top edge lies in the visible part of the list.
      const inView = () =>
        page.evaluate(() => {
          const area = __probe.rect('.scroll-list');
          return [...document.querySelectorAll('.card')]
            .filter((card) => {
              const box = card.getBoundingClientRect();
              return box.bottom > area.y && box.top < area.y + area.height;
            })
            .map((card) => Number.parseInt(card.querySelector('.card-nome').innerText, 10));
        });
      const scrollTo = async (fraction) => {
        await page.evaluate((f) => {
          const list = document.querySelector('.scroll-list');
          list.scrollTop = f * (list.scrollHeight - list.clientHeight);
        }, fraction);
        await paneFollowed(page);
      };

      const top = await page.evaluate(() => {
        const list = document.querySelector('.scroll-list');
        return { cards: document.querySelectorAll('.card').length, height: list.scrollHeight, pane: list.clientHeight };
      });
      assert.ok(top.cards < 100, `only the cards near view are drawn (${top.cards})`);
      const cardStep = top.pane / (await inView()).length;
      assert.ok(top.height > 0.8 * total * cardStep, 'the list scrolls as far as all its cards would take');
      assert.deepEqual((await inView()).slice(0, 2), [1, 2]);

      await scrollTo(0.5);
      const middle = await inView();
      assert.ok(middle.length > 0, 'the middle of the list is drawn');
      for (const [index, number] of middle.entries()) {
        if (index > 0) assert.equal(number, middle[index - 1] + 1, `consecutive cards: ${middle}`);
      }
      assert.ok(Math.abs(middle[0] - total / 2) < total * 0.1, `halfway shows the middle patients (${middle[0]})`);

      await scrollTo(1);
      const end = await inView();
      assert.equal(end.at(-1), total, 'the last patient can be scrolled into view');

      // A poll that takes patients away while the list is scrolled to its end still leaves the
      // pane drawn.
      service.records = patients.slice(0, total - 150);
      await advance(page, 2000);
      await waitFor(page, (n) => document.querySelectorAll('.card').length > 0 && window.app.listaOrdenada.length === n, total - 150);
      await paneFollowed(page);
      const after = await inView();
      assert.equal(after.at(-1), total - 150, `the new last patient is in view (${after})`);
      await saveScreenshot(page, 'fila-longa-fim', viewport);
    });

    it('cuts a long name in the strip with an ellipsis and scrolls five wide calls sideways under a fixed label', async () => {
      await open(new FakeService({ units: ['UBS Vila Nova'], histories: { HISTORICO_GERAL: wideStrip } }));
      await waitFor(page, () => document.querySelectorAll('.history-item').length === 5);
      await advance(page, 0);
      await saveScreenshot(page, 'historico', viewport);

      const texts = await page.evaluate((longName) => {
        const item = document.querySelector('.history-item');
        const describe = (element) => {
          const style = getComputedStyle(element);
          return {
            whiteSpace: style.whiteSpace,
            textOverflow: style.textOverflow,
            overflowX: style.overflowX,
            overflows: element.scrollWidth > element.clientWidth,
            oneLine: element.getBoundingClientRect().height < 1.6 * Number.parseFloat(style.fontSize),
            insideItem: element.getBoundingClientRect().right <= item.getBoundingClientRect().right + 0.5,
          };
        };
        return {
          name: describe(__probe.deepest(item, longName)),
          destination: describe(__probe.deepest(item, 'CONSULTÓRIO DE SERVIÇO SOCIAL')),
          nameWeight: getComputedStyle(__probe.deepest(item, longName)).fontWeight,
        };
      }, LONG_NAME);
      assert.deepEqual(texts.name, {
        whiteSpace: 'nowrap',
        textOverflow: 'ellipsis',
        overflowX: 'hidden',
        overflows: true,
        oneLine: true,
        insideItem: true,
      });
      assert.equal(texts.nameWeight, '700');
      // The destination follows the same one-line rule, whether or not it is
      // long enough to need the ellipsis at this size.
      assert.deepEqual(
        { ...texts.destination, overflows: undefined },
        {
          whiteSpace: 'nowrap',
          textOverflow: 'ellipsis',
          overflowX: 'hidden',
          overflows: undefined,
          oneLine: true,
          insideItem: true,
        }
      );

      const row = await page.evaluate(() => {
        const strip = document.querySelector('.footer-history');
        const items = document.querySelector('.history-item').parentElement;
        const label = __probe.deepest(strip, 'ÚLTIMOS');
        const before = { label: __probe.rect(label), firstItem: __probe.rect('.history-item') };
        items.scrollLeft = items.scrollWidth;
        return {
          overflowX: getComputedStyle(items).overflowX,
          overflows: items.scrollWidth > items.clientWidth,
          scrollLeft: items.scrollLeft,
          before,
          after: { label: __probe.rect(label), firstItem: __probe.rect('.history-item') },
          strip: __probe.rect(strip),
          row: __probe.rect(items),
          lastItem: __probe.rect([...document.querySelectorAll('.history-item')].pop()),
        };
      });
      assert.match(row.overflowX, /^(auto|scroll)$/);
      if (viewport.width === 1280) assert.ok(row.overflows, 'five calls are wider than the strip at 1280 px');
      if (row.overflows) {
        assert.ok(row.scrollLeft > 0);
        assert.ok(
          Math.abs(row.before.firstItem.x - row.after.firstItem.x - row.scrollLeft) < 1,
          'the items move by the scrolled distance'
        );
        assert.ok(
          row.lastItem.x + row.lastItem.width <= row.row.x + row.row.width + 1,
          'the last call can be scrolled into view'
        );
      }
      assert.deepEqual(row.after.label, row.before.label, 'the label does not move');
      assert.ok(Math.abs(row.strip.height - 120) < 0.5, 'the strip keeps its height');
      assert.ok(
        row.row.y >= row.strip.y && row.row.y + row.row.height <= row.strip.y + row.strip.height + 0.5,
        'the row stays inside the strip'
      );
      await saveScreenshot(page, 'historico-rolado', viewport);
    });

    // Full Brazilian names run to eight words and more. At 4.5vw such a name
    // would take seven lines in the 1280x720 window, pushing the label out at
    // the top and the destination over the strip, so the patient could not see
    // where to go.
    it(
      'keeps the label, a long full name and the destination inside the call pane',
      async () => {
        await open(
          new FakeService({
            units: ['UBS Vila Nova'],
            records: [record(301, LONG_NAME, { status: 'EM ATENDIMENTO', tipo: 'CRESS' })],
          })
        );
        await advance(page, 2000);
        await waitFor(page, () => window.app.filaAudio.length > 0 || window.app.chamadaMaisRecente !== null);
        await advance(page, 1000);
        await waitFor(page, () => document.querySelector('.destino-box') !== null);
        await saveScreenshot(page, 'chamando-nome-longo', viewport);

        const boxes = await page.evaluate(() => ({
          pane: __probe.rect('.chamada-atual'),
          parts: [
            __probe.deepest('.chamada-atual', 'CHAMANDO'),
            document.querySelector('.paciente-nome'),
            document.querySelector('.destino-box'),
          ].map(__probe.rect),
        }));
        const { pane } = boxes;
        for (const [index, part] of boxes.parts.entries()) {
          const what = ['label', 'name', 'destination'][index];
          assert.ok(
            part.y >= pane.y - 0.5 && part.y + part.height <= pane.y + pane.height + 0.5,
            `${what} stays inside the pane vertically`
          );
          assert.ok(
            part.x >= pane.x - 0.5 && part.x + part.width <= pane.x + pane.width + 0.5,
            `${what} stays inside the pane horizontally`
          );
        }
      }
    );
  });
}
