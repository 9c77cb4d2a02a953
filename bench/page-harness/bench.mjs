// What the page benchmarks share: the page scripts the bench shell
// (`vorlane-page-bench`) adds to the panel page, and small statistics. The
// fake panel service, which notes when each poll arrived and its answer left,
// is the test harness's own (tests/harness).
// Benchmarks print figures; nothing here judges them.
import { execFileSync } from 'node:child_process';
import { mkdtemp, writeFile } from 'node:fs/promises';
import { cpus, tmpdir, totalmem } from 'node:os';
import { join } from 'node:path';

export {
  Desktop,
  PANEL_SLUG,
  PANEL_UNIT,
  PANEL_USER,
  SERVICE_PORT,
  attendance,
  launchShell,
  repoRoot,
  requireBinary,
  startPanelService,
  waitFor,
  wallClockMs,
} from '../../tests/harness/index.mjs';

import { PANEL_SLUG, PANEL_USER, launchShell, repoRoot, requireBinary } from '../../tests/harness/index.mjs';

// Built by bench/page-harness/build.sh in the benches' own tree.
export const benchBin =
  process.env.VORLANE_PAGE_BENCH_BIN ??
  join(process.env.VORLANE_BENCH_BUILD_DIR ?? join(repoRoot, 'build-bench'), 'bench/page-harness/vorlane-page-bench');

export const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A page script that gives the panel a stored configuration (account `slug`,
// all units), a signed-in user and today's date as the last day seen, as a
// panel that was set up earlier starts. It runs before the page's own script.
export function presetStorageScript(slug = PANEL_SLUG) {
  return `(() => {
  const pad = (n) => String(n).padStart(2, '0');
  const today = new Date();
  localStorage.setItem('painel_v5', ${JSON.stringify(JSON.stringify({ slug, unidadeNome: null }))});
  localStorage.setItem('c_user', ${JSON.stringify(PANEL_USER)});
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
