// Waiting-list cost: how long the panel takes from a poll's answer to the next
// frame that shows the rebuilt list, for polls of 50, 200, 500 and 1000
// records, in WebKitGTK inside the real shell (the bench build of it, page
// unchanged) under Xvfb and, for comparison, in Debian's Chromium.
//
// Both load the same page and the same watching page script (marks.js) and
// poll the same loopback fake of the panel service. Every poll answers a
// slightly different list, as a running unit does: one patient of the list
// has finished and a new one has arrived since the poll before. The patient
// who leaves is anywhere in the list ("anywhere", the default) or the one at
// its head ("head", as when the next patient is called: every card in view
// then moves up one place and is renumbered).
//
// Usage: node bench/list/run.mjs [webkit|chromium|both] [polls per size] [anywhere|head]
//        (VORLANE_SERVICE_PORT as built)
import { readFile, rm } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import {
  Desktop,
  PANEL_SLUG,
  PANEL_UNIT,
  PANEL_USER,
  benchWorkDir,
  fixed,
  launchBenchShell,
  machineLine,
  median,
  percentile,
  startPanelService,
  waitFor,
  worst,
} from '../page-harness/bench.mjs';

const SIZES = [50, 200, 500, 1000];
const which = process.argv[2] ?? 'both';
const POLLS = Number(process.argv[3] ?? 12);
const CHANGE = process.argv[4] ?? 'anywhere';
if (!['anywhere', 'head'].includes(CHANGE)) throw new Error(`unknown change "${CHANGE}": anywhere or head`);
const WARM_UP_POLLS = 2;
const WIDTH = 1600;
const HEIGHT = 900;
const MARKS = fileURLToPath(new URL('./marks.js', import.meta.url));

const STATUSES = ['AGUARDANDO', 'AGUARDANDO', 'AGUARDANDO', 'EM TRIAGEM', '', 'Aguardando'];
const CLASSES = ['ALTA', 'INTERMEDIÁRIA', 'BAIXA', 'NÃO CLASSIFICADO', 'AZUL'];

function arrival(minutes) {
  const hh = String(7 + Math.floor(minutes / 60)).padStart(2, '0');
  const mm = String(minutes % 60).padStart(2, '0');
  return `2026-12-15 ${hh}:${mm}:${String((minutes * 7) % 60).padStart(2, '0')}`;
}

function record(id) {
  return {
    id_atendimento: id,
    nome_paciente: `Paciente de Teste Número ${id}`,
    status_atendimento: STATUSES[id % STATUSES.length],
    idade: (id * 37) % 96,
    prioridade_risco: (id * 13) % 12,
    classificacao_risco: CLASSES[id % CLASSES.length],
    dt_inicio: arrival((id * 11) % 600),
    unidade_saude: PANEL_UNIT,
    tipo_atendimento: 'CRM',
    cns_paciente: String(700000000000000 + id),
  };
}

// The answer to poll number `poll` for a unit of `size` records: the list
// moves on by one finished patient and one new arrival per poll.
function recordsFor(size) {
  return (poll) => {
    const records = [];
    for (let i = 0; i < size; i += 1) {
      const r = record(poll + i + 1);
      if (i === 0) r.status_atendimento = 'ATENDIMENTO REALIZADO';
      // One risk and one age group, called in order of arrival: the patient who leaves heads
      // the list and the new one joins its end, so every card moves up one place.
      if (CHANGE === 'head') {
        const second = poll + i + 1;
        const time = [7 + Math.floor(second / 3600), Math.floor(second / 60) % 60, second % 60];
        Object.assign(r, {
          status_atendimento: i === 0 ? r.status_atendimento : 'AGUARDANDO',
          prioridade_risco: 5,
          classificacao_risco: 'BAIXA',
          idade: 30,
          dt_inicio: `2026-12-15 ${time.map((n) => String(n).padStart(2, '0')).join(':')}`,
        });
      }
      records.push(r);
    }
    return records;
  };
}

// Polls the figures the page script has gathered until `count` more have come.
async function collect(read, count) {
  const before = (await read()).length;
  await waitFor(async () => (await read()).length >= before + count, {
    timeoutMs: (count + 4) * 2000 + 30000,
    intervalMs: 250,
    what: `${count} polls to be drawn`,
  });
  return (await read()).slice(before, before + count);
}

async function measureSizes(service, read) {
  const bySize = [];
  for (const size of SIZES) {
    service.records = recordsFor(size);
    await collect(read, WARM_UP_POLLS);
    const polls = await collect(read, POLLS);
    bySize.push({ size, polls });
    const total = polls.map((p) => p.total);
    console.log(`  ${String(size).padStart(4)} records: median ${fixed(median(total), 1)} ms, worst ${fixed(worst(total), 1)} ms`);
  }
  return bySize;
}

async function webkit(service) {
  const work = await benchWorkDir('list');
  const desktop = await Desktop.start({ wm: true, keyring: false, audio: false, width: WIDTH, height: HEIGHT });
  try {
    const reportUrl = `${service.origin}/bench/report`;
    const shell = await launchBenchShell(desktop, work, {
      scripts: [
        `window.__VORLANE_BENCH__ = Object.freeze({ reportUrl: ${JSON.stringify(reportUrl)} });`,
        await readFile(MARKS, 'utf8'),
      ],
    });
    service.records = recordsFor(SIZES[0]);
    await waitFor(() => service.reports.length >= 1, { timeoutMs: 60000, what: 'the panel to draw its first poll' });
    const result = await measureSizes(service, async () => service.reports);
    await shell.close().catch(() => shell.kill());
    return result;
  } finally {
    await desktop.stop();
    await rm(work, { recursive: true, force: true });
  }
}

async function chromium(service) {
  const { launchChromium } = await import('../../tests/page/support/chromium.js');
  const { startPageServer, VUE_FILE } = await import('../../tests/page/support/page-server.js');
  const server = await startPageServer({ serviceUrl: `${service.origin}/sincronizar/painel.php` });
  const browser = await launchChromium();
  try {
    const today = new Date();
    const pad = (n) => String(n).padStart(2, '0');
    const context = await browser.newContext({
      viewport: { width: WIDTH, height: HEIGHT },
      locale: 'pt-BR',
      storageState: {
        cookies: [],
        origins: [
          {
            origin: server.origin,
            localStorage: [
              { name: 'painel_v5', value: JSON.stringify({ slug: PANEL_SLUG, unidadeNome: null }) },
              { name: 'c_user', value: PANEL_USER },
              { name: 'data_ultimo_uso', value: `${pad(today.getDate())}/${pad(today.getMonth() + 1)}/${today.getFullYear()}` },
            ],
          },
        ],
      },
    });
    const vue = await readFile(VUE_FILE);
    await context.route((url) => !['127.0.0.1', 'localhost'].includes(url.hostname), (route) => route.abort('internetdisconnected'));
    await context.route('https://cdn.jsdelivr.net/**', (route) => route.fulfill({ status: 200, contentType: 'text/javascript', body: vue }));
    await context.route('https://fonts.googleapis.com/**', (route) => route.fulfill({ status: 200, contentType: 'text/css', body: '' }));
    await context.addInitScript({ path: MARKS });
    const page = await context.newPage();
    service.records = recordsFor(SIZES[0]);
    await page.goto(`${server.origin}/index.html`);
    const read = () => page.evaluate(() => window.__benchList.slice());
    await waitFor(async () => (await read()).length >= 1, { timeoutMs: 60000, what: 'the panel to draw its first poll' });
    return await measureSizes(service, read);
  } finally {
    await browser.close();
    await server.close();
  }
}

function table(name, bySize) {
  console.log(`\n${name}: poll answer -> next frame, ms (median / p90 / worst over ${POLLS} polls; parts are medians)`);
  console.log('records  cards   total median   p90    worst | JSON read  script  layout  frame | DOM changes');
  for (const { size, polls } of bySize) {
    const col = (key) => polls.map((p) => p[key]);
    const t = col('total');
    console.log(
      `${String(size).padStart(7)} ${String(median(col('cartoes'))).padStart(6)} ${fixed(median(t), 1).padStart(14)} ${fixed(percentile(t, 0.9), 1).padStart(6)} ${fixed(worst(t), 1).padStart(7)} |` +
        ` ${fixed(median(col('leitura')), 1).padStart(9)} ${fixed(median(col('script')), 1).padStart(7)} ${fixed(median(col('layout')), 1).padStart(7)} ${fixed(median(col('quadro')), 1).padStart(6)} | ${fixed(median(col('mutacoes'))).padStart(11)}`,
    );
  }
  const at500 = bySize.find((s) => s.size === 500);
  if (at500) {
    const m = median(at500.polls.map((p) => p.total));
    console.log(`budget (<= 16 ms at 500 records, median): ${m <= 16 ? 'met' : 'missed'} (${fixed(m, 1)} ms)`);
  }
}

async function main() {
  const service = await startPanelService({ anyUpload: true });
  const results = [];
  try {
    if (which === 'webkit' || which === 'both') {
      console.log('WebKitGTK (vorlane-page-bench under Xvfb):');
      results.push(['WebKitGTK in the shell', await webkit(service)]);
    }
    if (which === 'chromium' || which === 'both') {
      service.reports.length = 0;
      console.log('Chromium (headless):');
      results.push(['Chromium', await chromium(service)]);
    }
  } finally {
    await service.close();
  }
  console.log(`\nvorlane waiting-list cost (the patient who leaves: ${CHANGE}), ${machineLine()}`);
  for (const [name, bySize] of results) table(name, bySize);
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
