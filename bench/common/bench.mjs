// What the desktop benches share: the two programs compared (vorlane and
// Debian's Chromium as an app-mode kiosk window, both showing the bench copy
// of the panel page at 1280 x 720), a loopback fake of the panel service with
// a fixed list of attendance records, and readers of a process tree's memory
// and CPU time from /proc. The virtual desktops, process helpers, tree
// walking, the fake service and the shape of an attendance record are the
// test harness's own (tests/harness).
import { existsSync } from 'node:fs';
import { copyFile, mkdir, mkdtemp, readFile, readdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  Desktop,
  SERVICE_PORT,
  attendance,
  descendants,
  repoRoot,
  startPanelService,
  stillAlive,
  waitFor,
} from '../../tests/harness/index.mjs';

export { Desktop, SERVICE_PORT, repoRoot, sleep, waitFor };

export const buildDir = process.env.VORLANE_BENCH_BUILD_DIR ?? join(repoRoot, 'build-bench');
export const vorlaneBenchBin = join(buildDir, 'bench/vorlane-bench');
export const benchPage = join(buildDir, 'bench/page/index.html');
// The idle bench's floor: the product around a page that only ticks a clock.
export const vorlaneFloorBin = join(buildDir, 'bench/vorlane-bench-floor');
export const floorPage = join(buildDir, 'bench/floor/index.html');
export const CHROMIUM = process.env.VORLANE_CHROMIUM ?? '/usr/bin/chromium';

export const WINDOW = { width: 1280, height: 720 };

// ---------------------------------------------------------------------------
// Command line: "--name value" pairs and bare "--flag"s.
// ---------------------------------------------------------------------------

export function parseArguments(defaults) {
  const options = { ...defaults };
  const args = process.argv.slice(2);
  for (let i = 0; i < args.length; i += 1) {
    const name = args[i].replace(/^--/, '');
    if (!(name in defaults)) throw new Error(`unknown option ${args[i]}; known: ${Object.keys(defaults).join(', ')}`);
    if (typeof defaults[name] === 'boolean') {
      options[name] = true;
    } else {
      const value = args[(i += 1)];
      options[name] = typeof defaults[name] === 'number' ? Number(value) : value;
    }
  }
  return options;
}

// ---------------------------------------------------------------------------
// Figures
// ---------------------------------------------------------------------------

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

export const mib = (kib) => (kib / 1024).toFixed(1);

export async function machine() {
  const memInfo = await readFile('/proc/meminfo', 'utf8');
  const totalKib = Number(/MemTotal:\s+(\d+)/.exec(memInfo)[1]);
  const { availableParallelism } = await import('node:os');
  return {
    date: new Date().toISOString().replace(/\.\d+Z$/, 'Z'),
    cores: availableParallelism(),
    memoryGib: (totalKib / 1024 / 1024).toFixed(1),
    load: (await readFile('/proc/loadavg', 'utf8')).split(' ').slice(0, 3).join(' '),
  };
}

export function printMachine(info) {
  console.log(`machine: ${info.cores} cores, ${info.memoryGib} GiB, load ${info.load}; ${info.date}`);
}

// ---------------------------------------------------------------------------
// The records the fake panel service answers with
// ---------------------------------------------------------------------------

const UNITS = ['UBS Vila Nova', 'UBS São João'];
const NAMES = ['MARIA', 'JOSÉ', 'ANA', 'JOÃO', 'ANTÔNIO', 'FRANCISCA', 'CARLOS', 'PAULO', 'LUCAS', 'LUIZA'];
const SURNAMES = ['DA SILVA', 'DOS SANTOS', 'OLIVEIRA', 'SOUZA', 'RODRIGUES', 'FERREIRA', 'ALVES', 'PEREIRA'];
const RISKS = [
  ['NÃO CLASSIFICADO', 0],
  ['BAIXA', 1],
  ['INTERMEDIÁRIA', 2],
  ['ALTA', 3],
];
// Statuses of patients who wait: none of them is a call, so no announcement
// starts during a bench and every run shows the same screen.
const WAITING = ['AGUARDANDO TRIAGEM', 'AGUARDANDO ATENDIMENTO', 'TRIADO'];

// `count` attendance records of today, all waiting, of both units, with every
// risk class and ages on both sides of 60. The same list for every run.
export function attendanceRecords(count) {
  const today = new Date();
  const day = `${today.getFullYear()}-${String(today.getMonth() + 1).padStart(2, '0')}-${String(today.getDate()).padStart(2, '0')}`;
  const records = [];
  for (let i = 0; i < count; i += 1) {
    const minutes = 7 * 60 + i * 2;
    const [classe, prioridade] = RISKS[i % RISKS.length];
    const name = `${NAMES[i % NAMES.length]} ${SURNAMES[(i * 7) % SURNAMES.length]} ${i + 1}`;
    records.push(attendance(100000 + i, name, WAITING[i % WAITING.length], {
      idade: 18 + ((i * 13) % 75),
      prioridade_risco: prioridade,
      classificacao_risco: classe,
      dt_inicio: `${day} ${String(Math.floor(minutes / 60) % 24).padStart(2, '0')}:${String(minutes % 60).padStart(2, '0')}:00`,
      unidade_saude: UNITS[i % UNITS.length],
      tipo_atendimento: i % 3 ? 'MEDICO' : 'ENFERMAGEM',
    }));
  }
  return records;
}

// ---------------------------------------------------------------------------
// The two programs
// ---------------------------------------------------------------------------

export function requireBuilt() {
  for (const file of [vorlaneBenchBin, benchPage, vorlaneFloorBin, floorPage]) {
    if (!existsSync(file)) throw new Error(`${file} is missing: run bench/common/build.sh first`);
  }
}

// The page files as vorlane serves them (the bench copy of index.html, the
// page directory's other files, the local Vue and the local Roboto), in a
// folder for Chromium.
export async function chromiumPageCopy(root, page = benchPage) {
  const dir = join(root, 'page');
  await mkdir(join(dir, 'vendor'), { recursive: true });
  await mkdir(join(dir, 'fonts'), { recursive: true });
  const { FONT_DIR, FONT_FILES } = await import('../../tests/page/support/page-server.js');
  for (const name of FONT_FILES) await copyFile(join(FONT_DIR, name), join(dir, 'fonts', name));
  for (const name of await readdir(join(repoRoot, 'src'))) {
    if (name !== 'index.html') await copyFile(join(repoRoot, 'src', name), join(dir, name));
  }
  await copyFile(page, join(dir, 'index.html'));
  const vue = JSON.parse(await readFile(join(repoRoot, 'node_modules/vue/package.json'), 'utf8'));
  await copyFile(join(repoRoot, 'node_modules/vue/dist/vue.js'), join(dir, `vendor/vue-${vue.version}.js`));
  return pathToFileURL(join(dir, 'index.html')).href;
}

// Chromium as a kiosk would run it: an app-mode window of the panel's size,
// media without a gesture (as vorlane allows it), and no GPU, as vorlane's
// web view never uses one. The rest keeps a run self-contained: no sandbox
// (the benches run as root), no first-run dialogs, no background traffic, no
// keyring (vorlane's keyring use is one lookup at start).
export function chromiumArgs(pageUrl, profileDir) {
  return [
    `--app=${pageUrl}`,
    `--user-data-dir=${profileDir}`,
    `--window-size=${WINDOW.width},${WINDOW.height}`,
    '--window-position=0,0',
    '--no-sandbox',
    '--no-first-run',
    '--disable-gpu',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--password-store=basic',
    '--autoplay-policy=no-user-gesture-required',
  ];
}

// The programs a bench compares, from a comma-separated list: "vorlane",
// "chromium", or the path of another build of vorlane-bench (for example one
// with a web view setting changed), named by its file name.
export function programs(list) {
  return list
    .split(',')
    .filter(Boolean)
    .map((item) =>
      item === 'vorlane' || item === 'chromium'
        ? { kind: item, name: item, bin: item === 'vorlane' ? vorlaneBenchBin : CHROMIUM }
        : { kind: 'vorlane', name: basename(item), bin: item },
    );
}

// One run of `program` (an entry of `programs`, or "vorlane" or "chromium")
// on `desktop` with a fresh profile under `root`.
export async function launch(program, desktop, root, { pageUrl, env = {} } = {}) {
  const { kind, name, bin } = typeof program === 'string' ? programs(program)[0] : program;
  const profile = await mkdtemp(join(root, `${kind}-profile-`));
  let handle;
  const startedAt = Date.now();
  if (kind === 'vorlane') {
    handle = desktop.spawn(bin, [], {
      env: {
        ...desktop.env,
        XDG_DATA_HOME: join(profile, 'share'),
        XDG_CACHE_HOME: join(profile, 'cache'),
        // GStreamer's plugin registry is the machine's, not the profile's:
        // it is built once (seconds of plugin scanning) and then kept, so
        // it stays where it was after the first run instead of moving into
        // every fresh cache folder.
        GST_REGISTRY: desktop.path('gstreamer-registry.bin'),
        ...env,
      },
    });
  } else {
    handle = desktop.spawn(bin, chromiumArgs(pageUrl, profile), { env: { ...desktop.env, ...env } });
  }
  return { kind, name, handle, pid: handle.pid, profile, startedAt };
}

// Ends a program and every process it started, and removes its profile.
export async function stopRun(run) {
  const tree = (await descendants(run.pid)).map((p) => p.pid);
  await run.handle.stop('SIGTERM');
  const deadline = Date.now() + 10000;
  let alive = await stillAlive(tree);
  while (alive.length && Date.now() < deadline) {
    await sleep(100);
    alive = await stillAlive(tree);
  }
  for (const p of alive) {
    try {
      process.kill(p.pid, 'SIGKILL');
    } catch {
      // Gone meanwhile.
    }
  }
  await rm(run.profile, { recursive: true, force: true });
}

// The same comparison on the floor page (bench/idle/floor.html): vorlane's
// own runs use the build around it, Chromium opens a copy of it.
export function onFloorPage(compared) {
  return compared.map((program) =>
    program.kind === 'vorlane' && program.bin === vorlaneBenchBin
      ? { ...program, name: 'vorlane (floor)', bin: vorlaneFloorBin }
      : { ...program, name: `${program.name} (floor)` },
  );
}

// A private desktop for the benches: a bare X server (no window manager, so
// both programs keep their 1280 x 720 window) and a session bus with an
// unlocked keyring, as the panel's password lookup needs one.
export function startDesktop() {
  return Desktop.start({ wm: false, keyring: true, audio: false, width: WINDOW.width, height: WINDOW.height });
}

// ---------------------------------------------------------------------------
// /proc readers
// ---------------------------------------------------------------------------

export async function processTree(pid) {
  const tree = [{ pid, name: await processName(pid) }];
  for (const child of await descendants(pid)) tree.push({ pid: child.pid, name: child.name });
  return tree;
}

async function processName(pid) {
  try {
    return (await readFile(`/proc/${pid}/comm`, 'utf8')).trim();
  } catch {
    return '?';
  }
}

// Proportional set size of one process in KiB, and its private (unshared)
// part, the USS (0 when it is gone). PSS divides each shared page among all
// processes of the machine that map it, so it also depends on what else runs;
// the USS does not.
export async function memoryKib(pid) {
  try {
    const rollup = await readFile(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0);
    return { pss: field('Pss'), uss: field('Private_Clean') + field('Private_Dirty') };
  } catch {
    return { pss: 0, uss: 0 };
  }
}

// The whole tree's PSS (and USS), with each process's share.
export async function treePss(pid) {
  const processes = await processTree(pid);
  for (const p of processes) {
    const { pss, uss } = await memoryKib(p.pid);
    p.pssKib = pss;
    p.ussKib = uss;
  }
  const sum = (key) => processes.reduce((total, p) => total + p[key], 0);
  return { totalKib: sum('pssKib'), ussKib: sum('ussKib'), processes };
}

const CLOCK_TICKS = 100; // sysconf(_SC_CLK_TCK) on Linux

// CPU time of one process in seconds, its own and that of children it has
// reaped, so a helper that ends between two readings still counts.
export async function cpuSeconds(pid) {
  try {
    const stat = await readFile(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    // Fields 14 to 17 of stat(5): utime, stime, cutime, cstime; here from index 11.
    return fields.slice(11, 15).reduce((sum, ticks) => sum + Number(ticks), 0) / CLOCK_TICKS;
  } catch {
    return null;
  }
}

// A reading of every process of the tree: pid -> { name, seconds }.
export async function treeCpu(pid) {
  const reading = new Map();
  for (const p of await processTree(pid)) {
    const seconds = await cpuSeconds(p.pid);
    if (seconds !== null) reading.set(p.pid, { name: p.name, seconds });
  }
  return reading;
}

// CPU seconds the tree spent between two readings, per process name and in
// all. A process that appears only in the later reading counts whole.
export function cpuBetween(before, after) {
  const byName = new Map();
  let total = 0;
  for (const [pid, { name, seconds }] of after) {
    const spent = seconds - (before.get(pid)?.seconds ?? 0);
    total += spent;
    byName.set(name, (byName.get(name) ?? 0) + spent);
  }
  return { total, byName };
}

// Stops every helper and removes the bench's files however the bench ends.
export function onExit(cleanup) {
  let running = null;
  const run = () => (running ??= cleanup());
  for (const signal of ['SIGINT', 'SIGTERM']) {
    process.on(signal, async () => {
      await run();
      process.exit(130);
    });
  }
  return run;
}

// ---------------------------------------------------------------------------
// A bench's run
// ---------------------------------------------------------------------------

// What every desktop bench sets up before it measures: a working folder
// (/tmp/vorlane-bench-`name`-*), the fake panel service answering `records`
// attendance records, the page copy Chromium opens, and the machine line.
// `bench.close()` stops every program and desktop the bench started through
// it and removes the folder; it also runs on SIGINT and SIGTERM, so an
// interrupted bench leaves nothing behind.
export async function openBench(name, { records, page = benchPage }) {
  requireBuilt();
  const root = await mkdtemp(join(tmpdir(), `vorlane-bench-${name}-`));
  const runs = new Set();
  const desktops = [];
  let service;
  let pageUrl;
  const close = onExit(async () => {
    for (const run of runs) await stopRun(run);
    for (const desktop of desktops) await desktop.stop();
    await service?.close();
    await rm(root, { recursive: true, force: true });
  });
  try {
    // The page comes from "vorlane://localhost" in vorlane and from a file in
    // Chromium, already set up, so it uploads without signing in.
    service = await startPanelService({ records: attendanceRecords(records), units: UNITS, anyUpload: true });
    pageUrl = await chromiumPageCopy(root, page);
    printMachine(await machine());
  } catch (error) {
    await close();
    throw error;
  }
  const bench = {
    service,
    close,
    // A virtual desktop of its own for the bench, stopped at the end.
    async newDesktop() {
      const desktop = await startDesktop();
      desktops.push(desktop);
      return desktop;
    },
    // One run of `program` on `desktop`, stopped by `stop` or at the end.
    async start(program, desktop) {
      const run = await launch(program, desktop, root, { pageUrl });
      runs.add(run);
      return run;
    },
    async stop(run) {
      await stopRun(run);
      runs.delete(run);
    },
    // Starts each of `compared` on a virtual display of its own, one after
    // the other once the one before has painted, so that they run at the same
    // time and see the same machine. Each run keeps its `desktop`.
    async startSideBySide(compared) {
      const started = [];
      for (const program of compared) {
        const desktop = await bench.newDesktop();
        const run = await bench.start(program, desktop);
        run.desktop = desktop;
        started.push(run);
        await service.waitForReport('first-paint', run.startedAt);
      }
      return started;
    },
  };
  return bench;
}
