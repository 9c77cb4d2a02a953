// What the page benchmarks share: a loopback fake of the panel service that
// notes when each request arrived and each answer left, the page scripts the
// bench shell (`vorlane-page-bench`) adds to the panel page, and small statistics.
// Benchmarks print figures; nothing here judges them.
import { createServer } from 'node:http';
import { execFileSync } from 'node:child_process';
import { mkdtemp, writeFile } from 'node:fs/promises';
import { cpus, tmpdir, totalmem } from 'node:os';
import { join } from 'node:path';

export { Desktop, launchShell, repoRoot, requireBinary, SERVICE_PORT, waitFor } from '../../tests/harness/index.mjs';

import { launchShell, repoRoot, requireBinary } from '../../tests/harness/index.mjs';

// Built by bench/page-harness/build.sh in the benches' own tree.
export const benchBin =
  process.env.VORLANE_PAGE_BENCH_BIN ??
  join(process.env.VORLANE_BENCH_BUILD_DIR ?? join(repoRoot, 'build-bench'), 'bench/page-harness/vorlane-page-bench');

// Wall-clock time in milliseconds with sub-millisecond steps. Date.now() and
// the shell's g_get_real_time() read the same system clock, so the figures of
// both sides can be subtracted.
export const wallClockMs = () => performance.timeOrigin + performance.now();

export const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export const SLUG = 'ubs-bench';
export const UNIT = 'UBS Vila Nova';

// The fake panel service at 127.0.0.1:`port`. `service.records` is what an
// "ATENDIMENTOS" poll gets (or a function of the poll's number giving it); it
// may be replaced at any time. Every poll is
// noted in `service.polls` with the arrival time of its request, the time its
// answer was written and the records answered. Reports of the page scripts
// (POST /bench/report, plain text JSON so no preflight is needed) go to
// `service.reports`.
export async function startBenchService(port) {
  const service = { records: [], polls: [], reports: [], calls: [] };
  const server = createServer(async (request, response) => {
    const arrivedAt = wallClockMs();
    const cors = {
      'Access-Control-Allow-Origin': request.headers.origin ?? '*',
      'Access-Control-Allow-Methods': 'POST, OPTIONS',
      'Access-Control-Allow-Headers': 'Content-Type',
    };
    if (request.method === 'OPTIONS') {
      response.writeHead(204, cors).end();
      return;
    }
    const chunks = [];
    for await (const chunk of request) chunks.push(chunk);
    const text = Buffer.concat(chunks).toString('utf8');
    let body = {};
    try {
      body = JSON.parse(text);
    } catch {
      // An unreadable body gets the refusal below.
    }
    if (request.url.startsWith('/bench/report')) {
      service.reports.push(body);
      response.writeHead(204, cors).end();
      return;
    }
    service.calls.push(body.acao);
    let reply = { success: false, error: 'ação desconhecida' };
    let poll = null;
    if (body.acao === 'ler_dados_painel' && body.tipo === 'UNIDADES') {
      reply = { success: true, data: [{ no_unidade_saude: UNIT }] };
    } else if (body.acao === 'ler_dados_painel' && body.tipo === 'ATENDIMENTOS') {
      const records = typeof service.records === 'function' ? service.records(service.polls.length) : service.records;
      reply = { success: true, data: records };
      poll = { arrivedAt, records };
    } else if (body.acao === 'ler_dados_painel') {
      reply = { success: true, data: [] };
    } else if (body.acao === 'sincronizar') {
      reply = { success: true };
    }
    const payload = JSON.stringify(reply);
    response.writeHead(200, { ...cors, 'Content-Type': 'application/json; charset=utf-8' });
    response.end(payload, () => {
      if (poll) service.polls.push({ ...poll, answeredAt: wallClockMs(), bytes: payload.length });
    });
  });
  await new Promise((resolve, reject) => {
    server.once('error', (error) => reject(new Error(`the fake panel service needs 127.0.0.1:${port}: ${error.message}`)));
    server.listen(port, '127.0.0.1', resolve);
  });
  service.origin = `http://127.0.0.1:${port}`;
  service.close = () =>
    new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    });
  return service;
}

// A page script that gives the panel a stored configuration (account `slug`,
// all units), a signed-in user and today's date as the last day seen, as a
// panel that was set up earlier starts. It runs before the page's own script.
export function presetStorageScript(slug = SLUG) {
  return `(() => {
  const pad = (n) => String(n).padStart(2, '0');
  const today = new Date();
  localStorage.setItem('painel_v5', ${JSON.stringify(JSON.stringify({ slug, unidadeNome: null }))});
  localStorage.setItem('c_user', 'recepcao');
  localStorage.setItem('data_ultimo_uso', pad(today.getDate()) + '/' + pad(today.getMonth() + 1) + '/' + today.getFullYear());
})();
`;
}

// Writes page scripts into `dir` and gives the value of VORLANE_BENCH_SCRIPTS
// that makes the bench shell add them, in order.
export async function benchScripts(dir, sources) {
  const files = [];
  for (const [i, source] of sources.entries()) {
    const file = join(dir, `bench-script-${i}.js`);
    await writeFile(file, source);
    files.push(file);
  }
  return files.join(':');
}

// A fresh working folder for one run of a page bench
// (/tmp/vorlane-bench-`name`-*), once the bench shell is known to be built, so
// that a bench without its shell stops before it starts anything.
export async function benchWorkDir(name) {
  requireBinary(benchBin);
  return mkdtemp(join(tmpdir(), `vorlane-bench-${name}-`));
}

// Starts the bench shell on `desktop` as a panel that was set up earlier
// (presetStorageScript), with the page scripts `scripts` added after that one
// (written into `dir`) and `env` added to its environment, and waits for its
// window.
export async function launchBenchShell(desktop, dir, { scripts = [], env = {} } = {}) {
  const shell = launchShell(desktop, {
    bin: benchBin,
    env: { VORLANE_BENCH_SCRIPTS: await benchScripts(dir, [presetStorageScript(), ...scripts]), ...env },
  });
  await shell.waitForWindow();
  return shell;
}

export function percentile(values, p) {
  if (!values.length) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  const at = (sorted.length - 1) * p;
  const low = Math.floor(at);
  const high = Math.ceil(at);
  return sorted[low] + (sorted[high] - sorted[low]) * (at - low);
}

export const median = (values) => percentile(values, 0.5);
export const worst = (values) => (values.length ? Math.max(...values) : NaN);
export const fixed = (value, digits = 0) => (Number.isFinite(value) ? value.toFixed(digits) : '-');

function quiet(command, args) {
  try {
    return execFileSync(command, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
  } catch {
    return 'unknown';
  }
}

// One line that says where and when figures were taken.
export function machineLine() {
  const memGiB = (totalmem() / 2 ** 30).toFixed(0);
  const load = quiet('cat', ['/proc/loadavg']).split(' ').slice(0, 3).join(' ');
  return `${new Date().toISOString()} | nproc ${cpus().length} | ${memGiB} GiB | load ${load} | ` +
    `WebKitGTK ${quiet('pkg-config', ['--modversion', 'webkit2gtk-4.1'])}`;
}
