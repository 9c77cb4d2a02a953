// How far the call pane reads from on the usual waiting-room screen, a 55-inch
// full-HD television, measured from the glyphs Chromium draws: the height of a
// capital "H" in the room's own font, weight and size, in millimetres on that
// screen, turned into metres by the legibility rule below. With the
// accessible palette the room, what a patient who missed the announcement
// acts on, reads from 10 m; the designed palette keeps its designed room.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { FakeService } from '../support/fake-service.js';
import { panelSuite, configuredStorage, advance, waitFor, saveScreenshot, record } from '../support/panel.js';

const VIEWPORT = { width: 1920, height: 1080 };
// One pixel of a 55-inch 16:9 screen at 1920 pixels across, in millimetres
// (the screen is 1218 mm wide).
const PIXEL_MM = (55 * 25.4 * 16) / Math.hypot(16, 9) / VIEWPORT.width;
// The legibility rule the panel's sizes are held to: a capital reads from
// about 295 times its height, 3.39 mm of cap height for each metre. It is the
// rule by which the designed room, capitals 21.7 mm high on this screen,
// reads from 6.4 m.
const CAP_MM_PER_METRE = 21.7 / 6.4;
const BACK_OF_THE_ROOM_M = 10;
// Roboto Bold's capitals by the font's own metrics (1456 of 2048 units): a
// measured height near it shows the canvas drew Roboto, not a fallback.
const ROBOTO_CAP_EM = 1456 / 2048;

const NAME = 'MARIA DA CONCEIÇÃO APARECIDA DE ALBUQUERQUE CAVALCANTI FIGUEIREDO DO NASCIMENTO';
const ROOM = 'CONSULTÓRIO DE SERVIÇO SOCIAL';

// The room's font as drawn, and the height of a capital in it: measured on a
// canvas at a large size, where the glyph's whole-pixel box costs no
// precision, and scaled to the room's size.
const measureRoom = () =>
  document.fonts.ready.then(() => {
    const room = document.querySelector('.destino-box');
    const style = getComputedStyle(room);
    const probeSize = 1000;
    const canvas = document.createElement('canvas').getContext('2d');
    canvas.font = `${style.fontWeight} ${probeSize}px ${style.fontFamily}`;
    const capRatio = canvas.measureText('H').actualBoundingBoxAscent / probeSize;
    const fontSize = Number.parseFloat(style.fontSize);
    const face = [...document.fonts].find(
      (font) => font.family.replace(/["']/g, '') === 'Roboto' && String(font.weight) === style.fontWeight && font.status === 'loaded'
    );
    return {
      text: room.innerText.replace(/\s+/g, ' ').trim(),
      fontSize,
      fontWeight: style.fontWeight,
      fontFamily: style.fontFamily,
      robotoLoaded: Boolean(face),
      capRatio,
      capPx: capRatio * fontSize,
      padding: [style.paddingTop, style.paddingRight, style.paddingBottom, style.paddingLeft],
      devicePixelRatio: window.devicePixelRatio,
      innerWidth: window.innerWidth,
    };
  });

const readingDistanceM = (capPx) => (capPx * PIXEL_MM) / CAP_MM_PER_METRE;

describe('how far the room to go to reads from on a 55-inch full-HD television', () => {
  const suite = panelSuite(VIEWPORT);

  async function roomOnScreen(choices) {
    const service = new FakeService({
      units: ['UBS Vila Nova'],
      records: [record(700, NAME, { status: 'EM ATENDIMENTO', tipo: 'CRESS' })],
    });
    const page = await suite.open({
      service,
      storage: configuredStorage({ slug: service.account.slug, choices }),
      password: service.account.pass,
    });
    await advance(page, 2000);
    await waitFor(page, () => window.app.chamadaMaisRecente?.id_atendimento === 700, undefined, { what: 'the call on screen' });
    await advance(page, 0);
    const room = await page.evaluate(measureRoom);
    // A page pixel is a screen pixel, and the glyphs are Roboto's own.
    assert.equal(room.devicePixelRatio, 1);
    assert.equal(room.innerWidth, VIEWPORT.width);
    assert.equal(room.text, ROOM);
    assert.match(room.fontFamily, /^"?Roboto"?/);
    assert.equal(room.fontWeight, '700');
    assert.ok(room.robotoLoaded, 'Roboto Bold is loaded and draws the room');
    assert.ok(Math.abs(room.capRatio - ROBOTO_CAP_EM) < 0.01, `a capital of ${room.capRatio} em is Roboto Bold's`);
    return { page, room };
  }

  it('reads from 10 m with the accessible palette', async (t) => {
    const { page, room } = await roomOnScreen({ paletaAcessivel: true });
    await saveScreenshot(page, 'sala-legivel-paleta-acessivel', VIEWPORT);
    const capMm = room.capPx * PIXEL_MM;
    const distance = readingDistanceM(room.capPx);
    t.diagnostic(
      `room at ${room.fontSize} px, cap height ${room.capPx.toFixed(1)} px (${room.capRatio.toFixed(3)} em) = ${capMm.toFixed(1)} mm: reads from ${distance.toFixed(2)} m`
    );
    assert.ok(distance >= BACK_OF_THE_ROOM_M, `the room reads from ${distance.toFixed(2)} m, less than ${BACK_OF_THE_ROOM_M} m`);
  });

  it('keeps the designed room with the designed palette', async (t) => {
    const { room } = await roomOnScreen({});
    const distance = readingDistanceM(room.capPx);
    t.diagnostic(`room at ${room.fontSize} px, cap height ${(room.capPx * PIXEL_MM).toFixed(1)} mm: reads from ${distance.toFixed(2)} m`);
    assert.ok(Math.abs(room.fontSize - 0.025 * VIEWPORT.width) <= 0.1, `the room keeps 2.5vw (${room.fontSize} px)`);
    assert.deepEqual(room.padding, ['20px', '50px', '20px', '50px']);
    // The rule gives the designed room the distance it was found to read from.
    assert.ok(Math.abs(distance - 6.4) < 0.2, `the designed room reads from ${distance.toFixed(2)} m`);
  });
});
