// The whole called name and the whole room, always inside the call pane: the
// longest realistic Brazilian names (ten words, about eighty characters, with
// accents) at the usual television sizes, with the designed palette and with
// the accessible one, whose room is larger and may take several lines. The
// name starts at its designed 4.5vw and is drawn smaller, in steps, only when
// name and room would not fit together; it is never cut, no word of it or of
// the room is broken, and the room keeps its size.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { viewportName } from '../support/chromium.js';
import { FakeService } from '../support/fake-service.js';
import { panelSuite, configuredStorage, advance, waitFor, saveScreenshot, record } from '../support/panel.js';

const SIZES = [
  { width: 1280, height: 720 },
  { width: 1366, height: 768 },
  { width: 1920, height: 1080 },
];

// [name, how the patient is called, the room the panel must show]
const CASES = [
  ['MARIA APARECIDA DOS SANTOS OLIVEIRA DE SOUZA LIMA', { tipo: 'CRM' }, 'CONSULTÓRIO MÉDICO'],
  [
    'MARIA DA CONCEIÇÃO APARECIDA DE ALBUQUERQUE CAVALCANTI FIGUEIREDO DO NASCIMENTO',
    { tipo: 'CRESS' },
    'CONSULTÓRIO DE SERVIÇO SOCIAL',
  ],
  [
    'JOSÉ ANTÔNIO DE ASSUNÇÃO BRAGANÇA FALCÃO MAGALHÃES DOS REIS ALBUQUERQUE',
    { status: 'EM ESCUTA INICIAL' },
    'SALA DE TRIAGEM',
  ],
  [
    'Francisca Valdirene Gonçalves da Conceição Araújo de Sá Ribeiro Brandão',
    { tipo: 'CREFITO' },
    'CONSULTÓRIO DE FISIOTERAPIA',
  ],
  [
    'SEBASTIÃO WELLINGTON MAXIMILIANO BITTENCOURT VASCONCELOS DE CASTRO MAGALHÃES E ALBUQUERQUE',
    { tipo: 'CFO' },
    'CONSULTÓRIO DE ODONTOLOGIA',
  ],
  ['Ana Souza', { tipo: 'COREN' }, 'CONSULTÓRIO DE ENFERMAGEM'],
];
const SHORT_NAME = 'Ana Souza';

// Everything measured about the call on screen, inside the page.
const measureCall = () =>
  window.app.$nextTick().then(() => {
    const pane = document.querySelector('.chamada-atual');
    const name = pane.querySelector('.paciente-nome');
    const room = pane.querySelector('.destino-box');
    const label = __probe.deepest(pane, 'CHAMANDO');
    const box = (element) => __probe.rect(element);
    const textLines = (element) => {
      const range = document.createRange();
      range.selectNodeContents(element);
      return [...range.getClientRects()].map(({ x, y, width, height }) => ({ x, y, width, height }));
    };
    // Every word of a text drawn in one piece: a word broken over two lines
    // has two boxes.
    const brokenWords = (element = name) => {
      const node = element.firstChild;
      const broken = [];
      for (const match of node.textContent.matchAll(/\S+/g)) {
        const range = document.createRange();
        range.setStart(node, match.index);
        range.setEnd(node, match.index + match[0].length);
        if (range.getClientRects().length !== 1) broken.push(match[0]);
      }
      return broken;
    };
    // Whether the call would still fit with the name one step larger.
    const fitsAt = (scale) => {
      const before = name.style.getPropertyValue('--escala-nome');
      name.style.setProperty('--escala-nome', String(scale));
      const style = getComputedStyle(pane);
      const inner = pane.getBoundingClientRect();
      const top = inner.top + parseFloat(style.paddingTop);
      const bottom = inner.bottom - parseFloat(style.paddingBottom);
      const fits = [...pane.children].every((part) => {
        const r = part.getBoundingClientRect();
        return r.top >= top - 0.5 && r.bottom <= bottom + 0.5;
      });
      const own = name.getBoundingClientRect();
      const sideways = textLines(name).every((line) => line.x >= own.left - 0.5 && line.x + line.width <= own.right + 0.5);
      const whole = fits && sideways && brokenWords().length === 0;
      if (before) name.style.setProperty('--escala-nome', before);
      else name.style.removeProperty('--escala-nome');
      return whole;
    };
    const scale = Number(name.style.getPropertyValue('--escala-nome') || 1);
    return {
      pane: box(pane),
      label: box(label),
      name: box(name),
      room: box(room),
      nameText: name.innerText,
      roomText: room.innerText,
      nameLines: textLines(name),
      roomLines: textLines(room),
      nameStyle: __probe.style(name, ['font-size', 'text-overflow', '-webkit-line-clamp', 'overflow-x', 'overflow-y']),
      roomSize: parseFloat(getComputedStyle(room).fontSize),
      labelSize: parseFloat(getComputedStyle(label).fontSize),
      brokenWords: brokenWords(),
      brokenRoomWords: brokenWords(room),
      scale,
      fitsOneStepLarger: scale < 1 ? fitsAt(Math.min(1, scale + 0.025)) : null,
    };
  });

const inside = (inner, outer) =>
  inner.x >= outer.x - 0.5 &&
  inner.y >= outer.y - 0.5 &&
  inner.x + inner.width <= outer.x + outer.width + 0.5 &&
  inner.y + inner.height <= outer.y + outer.height + 0.5;

// The room's size in viewport widths, by palette: the accessible palette's
// room reads from the back of the waiting room (see reading-distance).
const ROOM_VW = { designed: 0.025, accessible: 0.04 };
const PALETTES = Object.keys(ROOM_VW);

function checkCall(call, [nome, , room], { width }, palette = 'designed') {
  const what = `${nome} at ${width} px${palette === 'accessible' ? ' with the accessible palette' : ''}`;
  assert.equal(call.nameText.replace(/\s+/g, ' ').trim(), nome, `${what}: the whole name is drawn`);
  assert.equal(call.roomText.trim(), room, `${what}: the whole room is drawn`);
  assert.equal(call.nameStyle['text-overflow'], 'clip', `${what}: no ellipsis`);
  assert.equal(call.nameStyle['-webkit-line-clamp'], 'none', `${what}: no line limit`);
  assert.deepEqual(call.brokenWords, [], `${what}: no word broken over two lines`);
  assert.deepEqual(call.brokenRoomWords, [], `${what}: no word of the room broken over two lines`);
  for (const [part, lines] of [
    ['name', call.nameLines],
    ['room', call.roomLines],
  ]) {
    assert.ok(lines.length > 0, `${what}: the ${part} has text on screen`);
    for (const line of lines) {
      // A glyph box can stand a little above and below its line (line height
      // 1.1), so the lines are held to their box sideways only.
      const own = call[part];
      assert.ok(line.x >= own.x - 0.5 && line.x + line.width <= own.x + own.width + 0.5, `${what}: every line of the ${part} inside its box`);
      assert.ok(inside(line, call.pane), `${what}: every line of the ${part} inside the pane`);
    }
  }
  for (const part of ['label', 'name', 'room']) {
    assert.ok(inside(call[part], call.pane), `${what}: the ${part} inside the pane`);
  }
  assert.ok(call.label.y + call.label.height <= call.name.y + 0.5, `${what}: label and name do not overlap`);
  assert.ok(call.name.y + call.name.height <= call.room.y + 0.5, `${what}: name and room do not overlap`);

  const designed = 0.045 * width;
  const size = parseFloat(call.nameStyle['font-size']);
  assert.ok(size <= designed + 0.5, `${what}: never larger than 4.5vw (${size} px)`);
  assert.ok(size >= 0.3 * designed, `${what}: still large (${size} px)`);
  if (call.scale < 1) assert.equal(call.fitsOneStepLarger, false, `${what}: one step larger would not fit`);
  const roomVw = ROOM_VW[palette];
  assert.ok(Math.abs(call.roomSize - roomVw * width) <= 0.1, `${what}: the room keeps ${roomVw * 100}vw (${call.roomSize} px)`);
  assert.ok(Math.abs(call.labelSize - 0.02 * width) <= 0.1, `${what}: the label keeps 2vw`);
}

describe('the whole called name and room inside the call pane', () => {
  const suite = panelSuite(SIZES[0]);

  it('the table of names is of the longest realistic kind', () => {
    for (const [nome] of CASES.filter(([n]) => n !== SHORT_NAME && !n.startsWith('MARIA APARECIDA'))) {
      assert.equal(nome.split(' ').length, 10, nome);
      assert.ok(nome.length >= 70 && nome.length <= 90, `${nome}: ${nome.length} characters`);
    }
  });

  for (const [palette, viewport] of PALETTES.flatMap((palette) => SIZES.map((size) => [palette, size]))) {
    const accessible = palette === 'accessible';
    it(`fits every name of the table at ${viewportName(viewport)}${accessible ? ' with the accessible palette' : ''}`, async (t) => {
      const records = CASES.map(([nome, how], index) =>
        record(500 + index, nome, { status: 'EM ATENDIMENTO', ...how, chegada: `2025-03-14 07:0${index}:00` })
      );
      const service = new FakeService({ units: ['UBS Vila Nova'], records });
      const page = await suite.open({
        viewport,
        service,
        storage: configuredStorage({ slug: service.account.slug, choices: { paletaAcessivel: accessible } }),
        password: service.account.pass,
      });
      const shot = (state, size) => saveScreenshot(page, accessible ? `${state}-paleta-acessivel` : state, size);
      // One poll finds every call; they are shown one after another, each
      // once the previous announcement has ended.
      await advance(page, 2000);
      for (const [index, entry] of CASES.entries()) {
        await waitFor(page, (id) => window.app.chamadaMaisRecente?.id_atendimento === id, 500 + index);
        await advance(page, 0);
        const call = await page.evaluate(measureCall);
        checkCall(call, entry, viewport, palette);
        t.diagnostic(
          `${entry[0].length} characters: name at ${call.nameStyle['font-size']} (${call.scale} of 4.5vw), room on ${call.roomLines.length} line(s)`
        );
        if (entry[0] === SHORT_NAME) assert.equal(call.scale, 1, 'a short name keeps its designed size');
        // The long names do not fit at 4.5vw on the smaller screens: this is
        // what the table is about.
        if (entry[0].length > 70 && viewport.width < 1920) {
          assert.ok(call.scale < 1, `${entry[0]} needs a smaller size at ${viewport.width} px`);
        }
        await shot(`nome-inteiro-${index + 1}`, viewport);
        await advance(page, 1500);
        await page.evaluate(() => window.__speechFake.finish());
        await advance(page, 2000);
      }

      // A window that changes size fits the call on screen again.
      if (viewport.width === 1920) {
        await page.evaluate(() => (window.app.chamadaMaisRecente = null));
        await advance(page, 0);
        await page.evaluate((nome) => {
          window.app.chamadaMaisRecente = { id_atendimento: 1, nome_paciente: nome, destino: 'CONSULTÓRIO DE SERVIÇO SOCIAL' };
        }, CASES[1][0]);
        await advance(page, 0);
        checkCall(await page.evaluate(measureCall), CASES[1], viewport, palette);
        const narrow = { width: 1024, height: 768 };
        await page.setViewportSize(narrow);
        await waitFor(page, (width) => Math.abs(__probe.rect('.chamada-atual').width - 0.42 * width) < 1, narrow.width);
        // The pane's new size reaches the page with the next frame.
        await new Promise((resolve) => setTimeout(resolve, 500));
        checkCall(await page.evaluate(measureCall), CASES[1], narrow, palette);
        await shot('nome-inteiro-janela-estreita', narrow);
      }
    });
  }
});
