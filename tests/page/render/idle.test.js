// An idle panel does a bounded amount of rendering work: with 150 patients
// waiting and no call, the page lays itself out and recomputes its styles for
// the clock's second and for a page turn of the list every 8 s, and for
// nothing else. Chromium counts both (the DevTools protocol's
// Performance.getMetrics) over 20 s of real time; a count, not a timing. A
// page that re-laid itself out on every redraw, or fed a loop of resize
// observers, scroll events and redraws, does so many times a second.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { FakeService } from '../support/fake-service.js';
import { panelSuite, configuredStorage, advance, waitFor, record } from '../support/panel.js';

const VIEWPORT = { width: 1280, height: 720 };
const SECONDS = 20;
// The clock's tick costs one layout and one style recalculation a second, a
// page turn a few more every 8 s.
const MAX_PER_SECOND = 3;

const NAMES = ['Maria', 'José', 'Ana', 'João', 'Francisca', 'Antônio', 'Adriana', 'Carlos', 'Juliana', 'Paulo'];

const waitingPatients = () =>
  Array.from({ length: 150 }, (_, index) =>
    record(1000 + index, `${NAMES[index % 10]} da Silva Paciente ${index + 1}`, {
      risco: [10, 8, 5, 1][index % 4],
      classe: ['ALTA', 'INTERMEDIÁRIA', 'BAIXA', 'NÃO CLASSIFICADO'][index % 4],
      idade: index % 5 === 0 ? 70 : 20 + (index % 40),
      chegada: `2025-03-14 07:${String(index % 60).padStart(2, '0')}:00`,
    })
  );

const metrics = async (session) =>
  Object.fromEntries((await session.send('Performance.getMetrics')).metrics.map(({ name, value }) => [name, value]));

describe('an idle panel', () => {
  const suite = panelSuite(VIEWPORT);

  it(`lays out and recomputes styles at most ${MAX_PER_SECOND} times a second with 150 patients waiting`, async () => {
    const service = new FakeService({ units: ['UBS Vila Nova'], records: waitingPatients() });
    const page = await suite.open({
      service,
      storage: configuredStorage({ slug: service.account.slug }),
      password: service.account.pass,
    });
    await advance(page, 2000);
    await waitFor(page, () => window.app.listaOrdenada.length === 150 && document.querySelectorAll('.card').length > 0);
    // From here on the page's timers run in real time: the clock ticks, the
    // polls come every 2 s and the list turns its pages.
    await page.clock.resume();
    await new Promise((resolve) => setTimeout(resolve, 3000));

    const session = await page.context().newCDPSession(page);
    await session.send('Performance.enable');
    const before = await metrics(session);
    const scrollBefore = await page.evaluate(() => document.querySelector('.scroll-list').scrollTop);
    await new Promise((resolve) => setTimeout(resolve, SECONDS * 1000));
    const after = await metrics(session);
    const turned = await page.evaluate((at) => document.querySelector('.scroll-list').scrollTop !== at, scrollBefore);

    const perSecond = (name) => (after[name] - before[name]) / SECONDS;
    const layouts = perSecond('LayoutCount');
    const styles = perSecond('RecalcStyleCount');
    console.log(`idle rendering work: ${layouts.toFixed(2)} layouts/s, ${styles.toFixed(2)} style recalculations/s`);
    assert.ok(turned, 'the list turned its page meanwhile');
    assert.ok(layouts <= MAX_PER_SECOND, `${layouts.toFixed(2)} layouts a second while idle`);
    assert.ok(styles <= MAX_PER_SECOND, `${styles.toFixed(2)} style recalculations a second while idle`);
  });
});
