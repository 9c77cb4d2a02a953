// The panel page as Chromium draws it, at the shell's window size and at full
// HD: the grid, the palette, the call pane in viewport-width units, the cards
// and their risk colours, the strip, the empty texts and the configuration
// overlay. Each state also leaves a screenshot in test-artifacts/page/.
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
  rgb,
  px,
} from '../support/panel.js';

const UNITS = ['UBS Vila Nova', 'UBS São João'];
const WHITE = rgb('#ffffff');
const BLACK = rgb('#000000');
const ACCENT = rgb('#ffca28');
const RISK = { vermelho: rgb('#d32f2f'), amarelo: rgb('#fbc02d'), verde: rgb('#388e3c'), azul: rgb('#1976d2') };

function near(actual, expected, what, tolerance = 0.5) {
  assert.ok(Math.abs(actual - expected) <= tolerance, `${what}: ${actual} is not about ${expected}`);
}

// The waiting list in the order the page must draw it, with what each card
// must look like. Ages and risks are chosen so that the list starts with an
// aged patient and a second run of aged patients follows a younger one.
const WAITING = [
  {
    rec: record(2, 'José Carlos Pereira', { risco: 10, classe: 'ALTA', idade: 72, chegada: '2025-03-14 07:41:12' }),
    cor: 'vermelho',
    idoso: true,
    banner: true,
  },
  {
    rec: record(3, 'Ana Beatriz Lima', {
      risco: 8,
      classe: 'intermediária',
      idade: 30,
      chegada: '2025-03-14 07:12:40',
    }),
    cor: 'amarelo',
    idoso: false,
    banner: false,
  },
  {
    rec: record(4, 'Pedro Henrique Souza', { risco: 5, classe: 'BAIXA', idade: 45, chegada: '2025-03-14 07:05:09' }),
    cor: 'verde',
    idoso: false,
    banner: false,
  },
  {
    rec: record(5, 'Francisca das Chagas Oliveira', {
      risco: 1,
      classe: 'NÃO CLASSIFICADO',
      idade: 64,
      chegada: '2025-03-14 07:55:00',
    }),
    cor: 'azul',
    idoso: true,
    banner: true,
  },
  {
    rec: record(6, 'Lucas Gabriel Rocha', {
      status: '',
      risco: 0,
      classe: '',
      idade: 8,
      chegada: '2025-03-14 06:58:31',
    }),
    cor: 'azul',
    idoso: false,
    banner: false,
  },
];

// The strip as the service returns it, newest first, coloured by risk number.
const STRIP = [
  { rec: call(11, 'Raimunda Nonata Ferreira', 'CONSULTÓRIO MÉDICO', 12), cor: 'vermelho' },
  { rec: call(12, 'Antônio Marcos Ribeiro', 'SALA DE TRIAGEM', '9'), cor: 'amarelo' },
  { rec: call(13, 'Juliana Costa', 'CONSULTÓRIO DE ENFERMAGEM', 6), cor: 'verde' },
  { rec: call(14, 'Sebastião Alves', 'CONSULTÓRIO DE ODONTOLOGIA', null), cor: 'azul' },
];

const CALLED = record(1, 'Maria Aparecida dos Santos', {
  status: 'em escuta inicial',
  risco: 5,
  classe: 'BAIXA',
  idade: 51,
});

async function checkGrid(page, { width, height }) {
  const grid = await page.evaluate(() => ({
    app: __probe.style('#app', ['display', 'grid-template-columns', 'grid-template-rows', 'height']),
    call: __probe.rect('.chamada-atual'),
    list: __probe.rect('.lista-container'),
    strip: __probe.rect('.footer-history'),
  }));
  assert.equal(grid.app.display, 'grid');
  const columns = grid.app['grid-template-columns'].split(' ').map(px);
  const rows = grid.app['grid-template-rows'].split(' ').map(px);
  near(columns[0], 0.42 * width, 'left column');
  near(columns[1], 0.58 * width, 'right column');
  near(rows[0], height - 120, 'top row');
  near(rows[1], 120, 'strip row');
  near(px(grid.app.height), height, 'grid height');
  // Each region sits in its cell: call pane top left, list top right, the
  // strip across the bottom.
  for (const [name, box, expected] of [
    ['call pane', grid.call, { x: 0, y: 0, width: 0.42 * width, height: height - 120 }],
    ['list pane', grid.list, { x: 0.42 * width, y: 0, width: 0.58 * width, height: height - 120 }],
    ['strip', grid.strip, { x: 0, y: height - 120, width, height: 120 }],
  ]) {
    for (const key of ['x', 'y', 'width', 'height']) near(box[key], expected[key], `${name} ${key}`, 1);
  }
}

async function checkPageFrame(page) {
  const frame = await page.evaluate(() => ({
    root: __probe.style(document.documentElement, ['--primary', '--accent', '--bg', '--footer-h']),
    body: __probe.style(document.body, [
      'margin-top',
      'margin-left',
      'background-color',
      'overflow-x',
      'overflow-y',
      'user-select',
      'font-family',
      'height',
    ]),
    viewportHeight: innerHeight,
    lang: document.documentElement.lang,
    title: document.title,
  }));
  assert.deepEqual(Object.fromEntries(Object.entries(frame.root).map(([key, value]) => [key, value.toLowerCase()])), {
    '--primary': '#0d47a1',
    '--accent': '#ffca28',
    '--bg': '#eceff1',
    '--footer-h': '120px',
  });
  assert.equal(frame.lang, 'pt-BR');
  assert.equal(frame.title, 'Painel Brisalto');
  assert.equal(frame.body['background-color'], rgb('#eceff1'));
  assert.equal(frame.body['margin-top'], '0px');
  assert.equal(frame.body['margin-left'], '0px');
  assert.equal(frame.body['overflow-x'], 'hidden');
  assert.equal(frame.body['overflow-y'], 'hidden');
  assert.equal(frame.body['user-select'], 'none');
  assert.match(frame.body['font-family'], /^"?Roboto"?,\s*sans-serif$/);
  near(px(frame.body.height), frame.viewportHeight, 'body height');
}

async function checkStrip(page, expected) {
  const strip = await page.evaluate(() => {
    const items = [...document.querySelectorAll('.footer-history .history-item')];
    const label = __probe.deepest('.footer-history', 'ÚLTIMOS');
    return {
      frame: __probe.style('.footer-history', [
        'background-color',
        'border-top-width',
        'border-top-style',
        'border-top-color',
        'display',
        'align-items',
        'padding-left',
        'padding-right',
        'overflow-x',
        'overflow-y',
      ]),
      text: document.querySelector('.footer-history').innerText,
      label: __probe.style(label, ['color', 'font-weight', 'margin-right']),
      items: items.map((item) => ({
        text: item.innerText,
        style: __probe.style(item, [
          'background-color',
          'color',
          'padding-top',
          'padding-left',
          'border-radius',
          'min-width',
          'border-left-width',
          'border-left-style',
          'border-left-color',
        ]),
        destino: __probe.style(__probe.deepest(item, item.innerText.split('\n').pop().trim()), ['font-size', 'color']),
        gap: item.nextElementSibling
          ? item.nextElementSibling.getBoundingClientRect().x - item.getBoundingClientRect().right
          : null,
      })),
    };
  });
  assert.deepEqual(strip.frame, {
    'background-color': rgb('#263238'),
    'border-top-width': '4px',
    'border-top-style': 'solid',
    'border-top-color': ACCENT,
    display: 'flex',
    'align-items': 'center',
    'padding-left': '20px',
    'padding-right': '20px',
    'overflow-x': 'hidden',
    'overflow-y': 'hidden',
  });
  assert.match(strip.text, /📞 ÚLTIMOS\s*\n\s*5 CHAMADOS/);
  assert.equal(strip.label.color, ACCENT);
  assert.ok(Number(strip.label['font-weight']) >= 700, 'strip label is bold');
  assert.equal(strip.items.length, expected.length);
  if (expected.length === 0) {
    const empty = await page.evaluate(() =>
      __probe.style(__probe.deepest('.footer-history', 'Nenhuma chamada registrada'), ['color'])
    );
    assert.equal(empty?.color, rgb('#90a4ae'));
    return;
  }
  assert.doesNotMatch(strip.text, /Nenhuma chamada registrada/);
  strip.items.forEach((item, index) => {
    const { rec, cor } = expected[index];
    assert.match(item.text, new RegExp(`^${rec.nome_paciente}\\s*\\n\\s*${rec.destino}$`), `strip item ${index + 1}`);
    assert.deepEqual(
      item.style,
      {
        'background-color': rgb('#37474f'),
        color: WHITE,
        'padding-top': '10px',
        'padding-left': '20px',
        'border-radius': '8px',
        'min-width': '220px',
        'border-left-width': '5px',
        'border-left-style': 'solid',
        'border-left-color': RISK[cor],
      },
      `strip item ${index + 1}`
    );
    assert.deepEqual(
      item.destino,
      { 'font-size': '12.8px', color: rgb('#b0bec5') },
      `destination of strip item ${index + 1}`
    );
    if (item.gap !== null) near(item.gap, 15, `space after strip item ${index + 1}`);
  });
}

async function checkCards(page, expected) {
  const cards = await page.evaluate(() =>
    [...document.querySelectorAll('.lista-container .card')].map((card) => {
      const tag = card.querySelector('.card-direita [class*="bg-"]');
      const badge = card.querySelector('.idoso-badge');
      return {
        classes: [...card.classList],
        title: card.querySelector('.card-nome')?.innerText,
        frame: __probe.style(card, [
          'background-color',
          'border-radius',
          'padding-top',
          'padding-left',
          'margin-bottom',
          'border-left-width',
          'border-left-style',
          'border-left-color',
          'display',
          'align-items',
          'justify-content',
          'box-shadow',
          'transition-duration',
        ]),
        name: __probe.style(card.querySelector('.card-nome'), ['font-size', 'font-weight']),
        details: __probe.style(card.querySelector('.card-detalhes'), ['color', 'font-size']),
        arrival: card.querySelector('.horario-chegada')?.innerText,
        arrivalStyle: __probe.style(card.querySelector('.horario-chegada'), ['color', 'font-size']),
        tagClasses: tag ? [...tag.classList] : [],
        tagText: tag?.innerText,
        tag: __probe.style(tag, [
          'background-color',
          'color',
          'padding-top',
          'padding-left',
          'border-radius',
          'font-weight',
        ]),
        right: __probe.style(card.querySelector('.card-direita'), ['text-align']),
        badge: badge && {
          text: badge.innerText,
          ...__probe.style(badge, [
            'display',
            'background-color',
            'color',
            'font-size',
            'font-weight',
            'border-radius',
          ]),
        },
      };
    })
  );
  assert.deepEqual(
    cards.map((card) => card.title?.replace(/\s*👴.*$/, '')),
    expected.map(({ rec }, index) => `${index + 1}. ${rec.nome_paciente}`)
  );
  cards.forEach((card, index) => {
    const { rec, cor, idoso } = expected[index];
    const what = `card of ${rec.nome_paciente}`;
    assert.ok(card.classes.includes(`risco-${cor}`), `${what} has class risco-${cor}: ${card.classes}`);
    assert.deepEqual(
      card.frame,
      {
        'background-color': WHITE,
        'border-radius': '12px',
        'padding-top': '15px',
        'padding-left': '20px',
        'margin-bottom': '12px',
        'border-left-width': '15px',
        'border-left-style': 'solid',
        'border-left-color': RISK[cor],
        display: 'flex',
        'align-items': 'center',
        'justify-content': 'space-between',
        'box-shadow': 'rgba(0, 0, 0, 0.08) 0px 4px 10px 0px',
        'transition-duration': '0.2s',
      },
      what
    );
    assert.deepEqual(card.name, { 'font-size': '28.8px', 'font-weight': '700' }, `${what}: title`);
    assert.deepEqual(card.details, { color: rgb('#78909c'), 'font-size': '15.2px' }, `${what}: detail line`);
    assert.deepEqual(card.arrivalStyle, { color: rgb('#90a4ae'), 'font-size': '13.6px' }, `${what}: arrival line`);
    assert.equal(card.arrival, `🕐 Chegada: ${rec.dt_inicio.split(' ')[1]}`);
    assert.ok(card.tagClasses.includes(`bg-${cor}`), `${what}: tag class bg-${cor}`);
    assert.equal(card.tagText, rec.status_atendimento || 'AGUARDANDO');
    assert.deepEqual(
      card.tag,
      {
        'background-color': RISK[cor],
        color: cor === 'amarelo' ? BLACK : WHITE,
        'padding-top': '5px',
        'padding-left': '15px',
        'border-radius': '6px',
        'font-weight': '700',
      },
      `${what}: status tag`
    );
    assert.equal(card.right['text-align'], 'right');
    if (idoso) {
      assert.deepEqual(
        card.badge,
        {
          text: `👴 ${rec.idade} ANOS`,
          display: 'inline-block',
          'background-color': rgb('#ff9800'),
          color: WHITE,
          'font-size': '11.2px',
          'font-weight': '700',
          'border-radius': '3px',
        },
        `${what}: age badge`
      );
    } else {
      assert.equal(card.badge, null, `${what}: no age badge`);
    }
  });

  const banners = await page.evaluate(() => {
    const cardsInOrder = [...document.querySelectorAll('.lista-container .card')];
    return [...document.querySelectorAll('.lista-container *')]
      .filter((element) => element.children.length === 0 && element.textContent.trim() === '⭐ PRIORIDADE')
      .map((banner) => ({
        before: cardsInOrder.findIndex(
          (card) => banner.compareDocumentPosition(card) & Node.DOCUMENT_POSITION_FOLLOWING
        ),
        style: __probe.style(banner, [
          'background-color',
          'color',
          'font-weight',
          'text-align',
          'padding-top',
          'border-radius',
          'margin-top',
          'margin-bottom',
        ]),
      }));
  });
  assert.deepEqual(
    banners.map((banner) => banner.before),
    expected.flatMap(({ banner }, index) => (banner ? [index] : []))
  );
  for (const banner of banners) {
    assert.deepEqual(banner.style, {
      'background-color': rgb('#fff8e1'),
      color: rgb('#f57f17'),
      'font-weight': '700',
      'text-align': 'center',
      'padding-top': '8px',
      'border-radius': '6px',
      // Above the first card the banner only keeps its space below.
      'margin-top': banner.before === 0 ? '0px' : '10px',
      'margin-bottom': '10px',
    });
  }
}

async function checkHeading(page, unitText, clockText) {
  const heading = await page.evaluate(
    ({ unitText, clockText }) => {
      const h1 = document.querySelector('.lista-container h1');
      const clock = __probe.deepest('.lista-container', clockText);
      return {
        text: h1?.innerText.replace(/\s+/g, ' ').trim(),
        h1: __probe.style(h1, ['margin-top', 'margin-bottom', 'color']),
        unit: __probe.style(__probe.deepest(h1, unitText), ['font-size', 'color']),
        clock: __probe.style(clock, ['font-size', 'font-weight']),
        sameRow:
          Math.abs(
            __probe.rect(h1).y + __probe.rect(h1).height / 2 - (__probe.rect(clock).y + __probe.rect(clock).height / 2)
          ) < 2,
        clockRight: __probe.rect(clock).x + __probe.rect(clock).width,
        paneRight: __probe.rect('.lista-container').x + __probe.rect('.lista-container').width,
        pane: __probe.style('.lista-container', [
          'background-color',
          'padding-top',
          'padding-left',
          'display',
          'flex-direction',
        ]),
      };
    },
    { unitText, clockText }
  );
  assert.equal(heading.text, `📋 FILA (${unitText})`);
  assert.deepEqual(heading.h1, { 'margin-top': '0px', 'margin-bottom': '0px', color: rgb('#37474f') });
  assert.deepEqual(heading.unit, { 'font-size': '16px', color: rgb('#999999') });
  assert.deepEqual(heading.clock, { 'font-size': '40px', 'font-weight': '900' });
  assert.ok(heading.sameRow, 'heading and clock are centred on one row');
  near(heading.clockRight, heading.paneRight - 30, 'clock at the right end of the pane');
  assert.deepEqual(heading.pane, {
    'background-color': rgb('#fdfdfd'),
    'padding-top': '30px',
    'padding-left': '30px',
    display: 'flex',
    'flex-direction': 'column',
  });
}

async function checkCallPaneFrame(page) {
  const pane = await page.evaluate(() =>
    __probe.style('.chamada-atual', [
      'background-image',
      'color',
      'padding-top',
      'padding-left',
      'box-shadow',
      'z-index',
      'display',
      'flex-direction',
      'justify-content',
      'align-items',
      'text-align',
    ])
  );
  assert.deepEqual(pane, {
    'background-image': 'linear-gradient(135deg, rgb(13, 71, 161) 0%, rgb(26, 35, 126) 100%)',
    color: WHITE,
    'padding-top': '40px',
    'padding-left': '40px',
    'box-shadow': 'rgba(0, 0, 0, 0.4) 10px 0px 30px 0px',
    'z-index': '10',
    display: 'flex',
    'flex-direction': 'column',
    'justify-content': 'center',
    'align-items': 'center',
    'text-align': 'center',
  });
}

async function checkWaitingCallPane(page, width) {
  const waiting = await page.evaluate(() => {
    const text = __probe.deepest('.chamada-atual', 'AGUARDANDO');
    return {
      all: document.querySelector('.chamada-atual').innerText,
      fontSize: __probe.style(text, ['font-size'])['font-size'],
      opacity: __probe.opacity(text),
    };
  });
  assert.match(waiting.all.trim(), /^📭 AGUARDANDO\s*\n\s*CHAMADA$/);
  near(px(waiting.fontSize), 0.02 * width, 'waiting text at 2vw', 0.1);
  near(waiting.opacity, 0.2, 'waiting text opacity', 0.001);
}

async function checkEmptyList(page) {
  const empty = await page.evaluate(() => {
    const text = __probe.deepest('.lista-container', 'Nenhum paciente aguardando');
    return {
      text: text?.innerText.trim(),
      style: __probe.style(text, ['color', 'text-align', 'padding-top', 'padding-left']),
      cards: document.querySelectorAll('.card').length,
    };
  });
  assert.equal(empty.text, '✅ Nenhum paciente aguardando');
  assert.deepEqual(empty.style, {
    color: rgb('#999999'),
    'text-align': 'center',
    'padding-top': '30px',
    'padding-left': '30px',
  });
  assert.equal(empty.cards, 0);
}

for (const viewport of VIEWPORTS) {
  const { width, height } = viewport;
  describe(`panel screen at ${viewportName(viewport)}`, () => {
    const { open } = panelSuite(viewport);

    it('shows a call large in the call pane, with the strip and the list beside it', async () => {
      const service = new FakeService({
        units: UNITS,
        records: [CALLED, ...WAITING.map(({ rec }) => rec)],
        histories: { HISTORICO_UBS_VILA_NOVA: STRIP.map(({ rec }) => rec) },
      });
      const page = await open({
        service,
        storage: configuredStorage({ slug: service.account.slug, unit: 'UBS Vila Nova' }),
        password: service.account.pass,
      });
      await advance(page, 2000);
      await waitFor(page, () => window.app.pacientes.length > 0);
      await advance(page, 1000);
      await waitFor(page, () => document.querySelector('.paciente-nome') !== null);

      await checkPageFrame(page);
      await checkGrid(page, viewport);
      await checkCallPaneFrame(page);
      const called = await page.evaluate(() => {
        const label = __probe.deepest('.chamada-atual', 'CHAMANDO');
        return {
          label: { text: label.innerText.trim(), ...__probe.style(label, ['font-size', 'opacity', 'letter-spacing']) },
          name: {
            text: document.querySelector('.paciente-nome').innerText,
            ...__probe.style('.paciente-nome', [
              'font-size',
              'font-weight',
              'color',
              'line-height',
              'margin-bottom',
              'text-shadow',
            ]),
          },
          destino: {
            text: document.querySelector('.destino-box').innerText,
            ...__probe.style('.destino-box', ['font-size']),
          },
          pill: __probe.style('.destino-box', [
            'font-weight',
            'background-color',
            'padding-top',
            'padding-left',
            'border-radius',
            'border-top-width',
            'border-top-style',
            'border-top-color',
          ]),
          order: ['.paciente-nome', '.destino-box'].map((selector) => __probe.rect(selector).y),
          labelY: __probe.rect(label).y,
        };
      });
      assert.equal(called.label.text, '📢 CHAMANDO');
      near(px(called.label['font-size']), 0.02 * width, 'label at 2vw', 0.1);
      assert.equal(called.label.opacity, '0.8');
      assert.equal(called.label['letter-spacing'], '5px');
      assert.equal(called.name.text, CALLED.nome_paciente);
      near(px(called.name['font-size']), 0.045 * width, 'name at 4.5vw', 0.1);
      near(px(called.name['line-height']), 1.1 * px(called.name['font-size']), 'name line height', 0.1);
      assert.equal(called.name['font-weight'], '900');
      assert.equal(called.name.color, ACCENT);
      assert.equal(called.name['margin-bottom'], '40px');
      assert.equal(called.name['text-shadow'], 'rgba(0, 0, 0, 0.5) 3px 3px 15px');
      assert.equal(called.destino.text, 'SALA DE TRIAGEM');
      near(px(called.destino['font-size']), 0.025 * width, 'destination at 2.5vw', 0.1);
      assert.deepEqual(called.pill, {
        'font-weight': '700',
        'background-color': 'rgba(255, 255, 255, 0.15)',
        'padding-top': '20px',
        'padding-left': '50px',
        'border-radius': '100px',
        'border-top-width': '3px',
        'border-top-style': 'solid',
        'border-top-color': 'rgba(255, 255, 255, 0.3)',
      });
      assert.ok(
        called.labelY < called.order[0] && called.order[0] < called.order[1],
        'label, name and destination from top to bottom'
      );

      // The called patient leaves the list and heads the strip.
      await checkCards(
        page,
        WAITING.filter(({ rec }) => rec.unidade_saude === 'UBS Vila Nova')
      );
      await checkStrip(page, [{ rec: { ...CALLED, destino: 'SALA DE TRIAGEM' }, cor: 'verde' }, ...STRIP]);
      await checkHeading(page, 'UBS Vila Nova', '08:00:03');
      await saveScreenshot(page, 'chamando', viewport);

      // The announcement itself, through Chromium's real utterance class.
      await advance(page, 1500);
      const spoken = await page.evaluate(() => window.__speechFake.spoken);
      assert.equal(spoken.length, 1);
      assert.equal(spoken[0].text, 'Atenção paciente: Maria Aparecida dos Santos. Comparecer ao: SALA DE TRIAGEM');
      assert.equal(spoken[0].lang, 'pt-BR');
      near(spoken[0].rate, 1.1, 'speech rate', 1e-6);
    });

    it('draws the ordered waiting list in risk colours while no one is called', async () => {
      const otherUnit = record(9, 'Outra Unidade', { unidade: 'UBS São João', risco: 9 });
      const service = new FakeService({
        units: UNITS,
        records: [...WAITING.map(({ rec }) => rec).reverse(), otherUnit],
        histories: { HISTORICO_GERAL: STRIP.map(({ rec }) => rec) },
      });
      const page = await open({
        service,
        storage: configuredStorage({ slug: service.account.slug }),
        password: service.account.pass,
      });
      await advance(page, 2000);
      await waitFor(page, () => document.querySelectorAll('.card').length > 0);

      await checkGrid(page, viewport);
      await checkCallPaneFrame(page);
      await checkWaitingCallPane(page, width);
      await checkHeading(page, 'Geral', '08:00:02');
      // All units: the other unit's patient is listed too, in its place by risk.
      await checkCards(page, [
        WAITING[0],
        { rec: otherUnit, cor: 'azul', idoso: false, banner: false },
        ...WAITING.slice(1),
      ]);
      await checkStrip(page, STRIP);
      await saveScreenshot(page, 'fila', viewport);

      // A card under the pointer slides 5 px to the right.
      await page.evaluate(() =>
        window.addEventListener('mousemove', (e) => (window.__ultimoMovimento = { x: e.screenX, y: e.screenY }))
      );
      await page.locator('.card').first().hover();
      await waitFor(
        page,
        () => getComputedStyle(document.querySelector('.card')).transform === 'matrix(1, 0, 0, 1, 5, 0)',
        undefined,
        { what: 'the first card slid 5 px under the pointer' }
      );

      // A pointer left at rest over the list stops moving the card under it, and the movement
      // the web view reports when the page scrolls beneath a still pointer does not wake it.
      const firstCardTransform = () => page.evaluate(() => getComputedStyle(document.querySelector('.card')).transform);
      await advance(page, 3000);
      await waitFor(page, () => getComputedStyle(document.querySelector('.card')).transform === 'none', undefined, {
        what: 'the card under a resting pointer back in its place',
      });
      await page.evaluate(() => {
        const { x, y } = window.__ultimoMovimento;
        window.dispatchEvent(new MouseEvent('mousemove', { screenX: x, screenY: y }));
      });
      await advance(page, 500);
      assert.equal(await firstCardTransform(), 'none', 'a report of the same place is no movement');
      const box = await page.locator('.card').first().boundingBox();
      await page.mouse.move(box.x + 20, box.y + 10);
      await waitFor(
        page,
        () => getComputedStyle(document.querySelector('.card')).transform === 'matrix(1, 0, 0, 1, 5, 0)',
        undefined,
        { what: 'the card slid again once the pointer moved' }
      );
    });

    it('shows the empty texts of the list, the call pane and the strip', async () => {
      const service = new FakeService({
        units: UNITS,
        records: [
          record(7, 'Já Atendido', { status: 'Atendimento Realizado' }),
          record(8, 'Desistente', { status: ' desistiu ' }),
        ],
      });
      const page = await open({
        service,
        storage: configuredStorage({ slug: service.account.slug, unit: 'UBS Vila Nova' }),
        password: service.account.pass,
      });
      await advance(page, 2000);
      await waitFor(page, () => window.app.pacientes.length === 2);
      await advance(page, 0);

      await checkGrid(page, viewport);
      await checkWaitingCallPane(page, width);
      await checkEmptyList(page);
      await checkStrip(page, []);
      await saveScreenshot(page, 'vazio', viewport);
    });

    it('opens the configuration overlay centred over everything, signs in and starts the panel', async () => {
      const service = new FakeService({ units: UNITS, records: WAITING.map(({ rec }) => rec) });
      const page = await open({ service });
      await waitFor(page, () => document.querySelector('.overlay .config-box') !== null);

      const overlay = await page.evaluate(() => {
        const box = document.querySelector('.config-box');
        return {
          overlay: {
            rect: __probe.rect('.overlay'),
            style: __probe.style('.overlay', ['position', 'z-index', 'background-color']),
          },
          box: {
            rect: __probe.rect(box),
            contentWidth: box.clientWidth - 60,
            style: __probe.style(box, [
              'width',
              'background-color',
              'padding-top',
              'padding-left',
              'border-radius',
              'box-shadow',
              'color',
              'max-height',
              'overflow-y',
            ]),
          },
          heading: {
            text: box.querySelector('h2')?.innerText,
            ...__probe.style(box.querySelector('h2'), ['color', 'text-align', 'margin-bottom']),
          },
          fields: [...box.querySelectorAll('input')].map((input) => ({
            placeholder: input.placeholder,
            type: input.type,
            width: __probe.rect(input).width,
            style: __probe.style(input, [
              'padding-top',
              'padding-left',
              'margin-top',
              'margin-bottom',
              'border-radius',
              'border-top-style',
              'font-size',
              'box-sizing',
              'background-color',
              'color',
            ]),
          })),
        };
      });
      near(overlay.overlay.rect.width, width, 'overlay width');
      near(overlay.overlay.rect.height, height, 'overlay height');
      assert.deepEqual(overlay.overlay.style, {
        position: 'fixed',
        'z-index': '9999',
        'background-color': 'rgba(0, 0, 0, 0.95)',
      });
      near(overlay.box.rect.x + overlay.box.rect.width / 2, width / 2, 'box centred across', 1);
      near(overlay.box.rect.y + overlay.box.rect.height / 2, height / 2, 'box centred down', 1);
      assert.deepEqual(overlay.box.style, {
        width: '450px',
        'background-color': rgb('#263238'),
        'padding-top': '30px',
        'padding-left': '30px',
        'border-radius': '15px',
        'box-shadow': 'rgba(0, 0, 0, 0.5) 0px 20px 50px 0px',
        color: WHITE,
        'max-height': `${0.8 * height}px`,
        'overflow-y': 'auto',
      });
      assert.deepEqual(overlay.heading, {
        text: '⚙️ Configuração - V2.0.0 (WebKitGTK)',
        color: ACCENT,
        'text-align': 'center',
        'margin-bottom': '20px',
      });
      assert.deepEqual(
        overlay.fields.map(({ placeholder, type }) => [placeholder, type]),
        [
          ['Usuário', 'text'],
          ['Senha', 'password'],
        ]
      );
      for (const field of overlay.fields) {
        near(field.width, overlay.box.contentWidth, `${field.placeholder} field spans the box`);
        assert.deepEqual(field.style, {
          'padding-top': '12px',
          'padding-left': '12px',
          'margin-top': '8px',
          'margin-bottom': '8px',
          'border-radius': '6px',
          'border-top-style': 'none',
          'font-size': '16px',
          'box-sizing': 'border-box',
          'background-color': rgb('#37474f'),
          color: WHITE,
        });
      }
      const placeholderColour = await page.evaluate(
        () => getComputedStyle(document.querySelector('.config-box input'), '::placeholder').color
      );
      assert.equal(placeholderColour, rgb('#90a4ae'));

      const enter = page.getByRole('button', { name: 'ENTRAR' });
      const buttonStyle = () =>
        page.evaluate(() =>
          __probe.style('.btn-main', [
            'background-color',
            'color',
            'font-weight',
            'padding-top',
            'border-top-style',
            'border-radius',
            'cursor',
            'transition-duration',
            'margin-top',
          ])
        );
      assert.deepEqual(await buttonStyle(), {
        'background-color': rgb('#007acc'),
        color: WHITE,
        'font-weight': '700',
        'padding-top': '15px',
        'border-top-style': 'none',
        'border-radius': '6px',
        cursor: 'pointer',
        'transition-duration': '0.3s',
        'margin-top': '10px',
      });
      await enter.hover();
      await waitFor(
        page,
        (colour) => getComputedStyle(document.querySelector('.btn-main')).backgroundColor === colour,
        rgb('#005a9e'),
        { what: 'ENTRAR turns #005a9e under the pointer' }
      );
      await saveScreenshot(page, 'configuracao-entrar', viewport);

      await page.getByPlaceholder('Usuário').fill(service.account.user);
      await page.getByPlaceholder('Senha').fill(service.account.pass);
      await enter.click();
      await waitFor(
        page,
        () =>
          document.querySelector('.config-box select#unidade') !== null &&
          document.querySelectorAll('.config-box select#unidade option').length === 3
      );

      const choice = await page.evaluate(() => {
        const box = document.querySelector('.config-box');
        const button = (text) =>
          [...box.querySelectorAll('button')].find((element) => element.innerText.trim() === text);
        return {
          connected: {
            text: __probe.deepest(box, 'Conectado')?.innerText.trim(),
            ...__probe.style(__probe.deepest(box, 'Conectado'), ['color', 'text-align']),
          },
          label: __probe.style(__probe.deepest(box, 'Unidade de Saúde'), [
            'display',
            'color',
            'font-weight',
            'margin-top',
            'margin-bottom',
          ]),
          options: [...box.querySelectorAll('select#unidade option')].map((option) => option.textContent.trim()),
          select: {
            width: __probe.rect('.config-box select#unidade').width,
            contentWidth: box.clientWidth - 60,
            style: __probe.style('.config-box select#unidade', ['background-color', 'color', 'padding-top', 'border-radius']),
          },
          reload: __probe.style(button('🔄 Recarregar Unidades'), [
            'background-color',
            'color',
            'padding-top',
            'border-top-style',
            'border-radius',
            'cursor',
            'margin-top',
          ]),
          save: __probe.style(button('SALVAR E INICIAR'), ['background-color', 'color', 'margin-top', 'cursor']),
          leave: __probe.style(button('Sair'), [
            'background-color',
            'color',
            'border-top-style',
            'margin-top',
            'cursor',
          ]),
          buttonWidths: ['🔄 Recarregar Unidades', 'SALVAR E INICIAR', 'Sair'].map(
            (text) => __probe.rect(button(text)).width
          ),
          // Each display choice is a small check box with its text beside it, on one line inside the box.
          choices: ['.opcao-paleta', '.opcao-aviso'].map((selector) => {
            const boxRect = box.getBoundingClientRect();
            const label = document.querySelector(`.config-box ${selector}`).getBoundingClientRect();
            const input = document.querySelector(`.config-box ${selector} input`).getBoundingClientRect();
            return {
              selector,
              smallBox: input.width < 40 && input.height < 40,
              oneLine: label.height < 40,
              inside: label.left >= boxRect.left && label.right <= boxRect.right,
            };
          }),
        };
      });
      for (const { selector, ...fit } of choice.choices) {
        assert.deepEqual(fit, { smallBox: true, oneLine: true, inside: true }, selector);
      }
      assert.deepEqual(choice.connected, {
        text: `✅ Conectado: ${service.account.slug}`,
        color: rgb('#4caf50'),
        'text-align': 'center',
      });
      assert.deepEqual(choice.label, {
        display: 'block',
        color: rgb('#b0bec5'),
        'font-weight': '700',
        'margin-top': '15px',
        'margin-bottom': '5px',
      });
      assert.deepEqual(choice.options, ['Geral (Todas)', ...UNITS]);
      near(choice.select.width, choice.select.contentWidth, 'unit list spans the box');
      assert.deepEqual(choice.select.style, {
        'background-color': rgb('#37474f'),
        color: WHITE,
        'padding-top': '12px',
        'border-radius': '6px',
      });
      assert.deepEqual(choice.reload, {
        'background-color': rgb('#666666'),
        color: WHITE,
        'padding-top': '8px',
        'border-top-style': 'none',
        'border-radius': '6px',
        cursor: 'pointer',
        'margin-top': '10px',
      });
      assert.deepEqual(choice.save, {
        'background-color': rgb('#4caf50'),
        color: WHITE,
        'margin-top': '20px',
        cursor: 'pointer',
      });
      assert.deepEqual(choice.leave, {
        'background-color': 'rgba(0, 0, 0, 0)',
        color: rgb('#ff5252'),
        'border-top-style': 'none',
        'margin-top': '15px',
        cursor: 'pointer',
      });
      for (const buttonWidth of choice.buttonWidths)
        near(buttonWidth, choice.select.contentWidth, 'button spans the box');

      // "SALVAR E INICIAR" stays green under the pointer.
      const save = page.getByRole('button', { name: 'SALVAR E INICIAR' });
      await save.hover();
      await waitFor(page, () => document.getAnimations().length === 0, undefined, { what: 'hover transitions end' });
      assert.equal(await save.evaluate((element) => getComputedStyle(element).backgroundColor), rgb('#4caf50'));
      await page.locator('.config-box select#unidade').selectOption({ label: 'UBS Vila Nova' });
      await saveScreenshot(page, 'configuracao-unidade', viewport);

      await save.click();
      await waitFor(
        page,
        () =>
          document.querySelector('.overlay') === null ||
          getComputedStyle(document.querySelector('.overlay')).display === 'none'
      );
      await advance(page, 2000);
      await waitFor(page, () => document.querySelectorAll('.card').length > 0);
      const headingText = await page.evaluate(() =>
        document.querySelector('.lista-container h1').innerText.replace(/\s+/g, ' ').trim()
      );
      assert.equal(headingText, '📋 FILA (UBS Vila Nova)');
    });
  });
}

describe('panel screen without the CDN', () => {
  const { open } = panelSuite(VIEWPORTS[0]);

  it('starts from the local copy of Vue 2 and shows the sign-in overlay', async () => {
    const page = await open({ cdn: false });
    await waitFor(page, () => document.querySelector('.config-box h2') !== null);
    assert.equal(await page.evaluate(() => window.Vue.version), '2.7.16');
    assert.equal(
      await page.evaluate(() => document.querySelector('.config-box h2').innerText),
      '⚙️ Configuração - V2.0.0 (WebKitGTK)'
    );
  });
});
