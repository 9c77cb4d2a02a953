#!/usr/bin/env node
// The soak run: a day of a busy unit, lived in minutes by the real shell
// under Xvfb against the reference service on loopback. See README.md.
//
//   VORLANE_SERVICE_PORT=8802 node bench/soak/run.mjs [--speed 20] [--patients 220] [--audio]
//
// With --audio the desktop has a sound server playing into a null sink, so
// the shell really plays every chime and sentence; without it every sound
// fails at once, as on a machine without sound.
//
// What it does, in simulated local time (the page's clock runs `speed` times
// faster than the wall clock, through bench/soak/soak-page.js):
// - 16:00 the operator signs in through the overlay (all units);
// - patients arrive from 16:20 until 23:20, are called to triage, wait, are called to a
//   consulting room and leave (some give up); records change in the
//   service's database through its administration command;
// - 17:00 the web process is killed (the shell reloads the page);
// - 18:30 and 21:30 the service is down for 15 minutes each, while the
//   reception goes on calling;
// - midnight passes; the last patients leave around 01:00.
// It counts announcements from the shell's speech log and reports
// duplicates and missed calls, the page's state and the memory (PSS) of the
// shell and its WebKit processes.
import { existsSync } from 'node:fs';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { setTimeout as pause } from 'node:timers/promises';
import { cpus, totalmem } from 'node:os';
import {
  Desktop,
  PANEL_UNIT,
  ReferenceService,
  announcement,
  descendants,
  launchShell,
  randomSource,
  repoRoot,
  requireBinary,
  signInAndStart,
  spokenSentences,
  startHttpServer,
  waitFor,
} from '../../tests/harness/index.mjs';

const option = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
};
const SPEED = option('speed', 20);
const PATIENTS = option('patients', 220);
const SEED = option('seed', 20261215);
const SOAK_BIN =
  process.env.VORLANE_SOAK_BIN ??
  join(process.env.VORLANE_BENCH_BUILD_DIR ?? join(repoRoot, 'build-bench'), 'bench/page-harness/vorlane-page-bench');
const RESULTS_DIR = join(repoRoot, 'bench/soak/results');

const MINUTE = 60000;
const at = (hours, minutes) => (hours * 60 + minutes) * MINUTE;
// Simulated times, in ms after the simulated day's local midnight.
// The operator signs in at the start; signing in takes a real half minute or
// so, which leaves the panel running well before the first patient.
const SIGN_IN = at(16, 0);
const FIRST_ARRIVAL = at(16, 20);
const LAST_ARRIVAL = at(23, 20);
const WEB_PROCESS_KILL = at(17, 0);
const OUTAGES = [
  [at(18, 30), at(18, 45)],
  [at(21, 30), at(21, 45)],
];
// Calls wait a few simulated minutes around the kill, so that none is queued
// at that moment: a queued call's key is already stored, and a reload does
// not announce it again (by design), which would count as missed here.
const QUIET_AROUND_KILL = [WEB_PROCESS_KILL - 4 * MINUTE, WEB_PROCESS_KILL + 3 * MINUTE];
// A status leaving a calling state is kept until this long after an outage,
// so every call made during one is seen once the service is back.
const AFTER_OUTAGE = 3 * MINUTE;

const FIRST = ['Maria', 'José', 'Ana', 'João', 'Antônia', 'Francisco', 'Francisca', 'Carlos', 'Adriana', 'Paulo',
  'Juliana', 'Pedro', 'Márcia', 'Lucas', 'Fernanda', 'Luiz', 'Patrícia', 'Marcos', 'Aline', 'Gabriel'];
const LAST = ['Silva', 'Santos', 'Oliveira', 'Souza', 'Rodrigues', 'Ferreira', 'Alves', 'Pereira', 'Lima', 'Gomes',
  'Costa', 'Ribeiro', 'Martins', 'Carvalho', 'Almeida', 'Lopes', 'Soares', 'Fernandes', 'Vieira', 'Barbosa'];
const CODES = [['CRM', 'CONSULTÓRIO MÉDICO'], ['MED', 'CONSULTÓRIO MÉDICO'], ['COREN', 'CONSULTÓRIO DE ENFERMAGEM'],
  ['enf', 'CONSULTÓRIO DE ENFERMAGEM'], ['CFO', 'CONSULTÓRIO DE ODONTOLOGIA'], ['PSI', 'CONSULTÓRIO DE PSICOLOGIA'],
  ['NUT', 'CONSULTÓRIO DE NUTRIÇÃO'], ['', 'CONSULTÓRIO']];
const RISKS = [['ALTA', 10], ['INTERMEDIÁRIA', 8], ['BAIXA', 5], ['BAIXA', 5], ['NÃO CLASSIFICADO', 0]];

const inOutage = (time) => OUTAGES.find(([start, end]) => time >= start && time < end + AFTER_OUTAGE);
const inQuiet = (time) => time >= QUIET_AROUND_KILL[0] && time < QUIET_AROUND_KILL[1];

// The whole day as timed record changes, and the calls it must announce.
function planDay(dayStart) {
  const random = randomSource(SEED);
  const between = (low, high) => low + random() * (high - low);
  const changes = [];
  const calls = [];
  const clock = (ms) => new Date(dayStart + ms);
  const stamp = (ms) => {
    const d = clock(ms);
    const two = (n) => String(n).padStart(2, '0');
    return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
  };
  for (let index = 0; index < PATIENTS; index += 1) {
    const id = 5001 + index;
    const name = `${FIRST[index % FIRST.length]} ${LAST[Math.floor(index / FIRST.length) % LAST.length]}`;
    const [code, room] = CODES[Math.floor(random() * CODES.length)];
    const [classe, risco] = RISKS[Math.floor(random() * RISKS.length)];
    const arrival = FIRST_ARRIVAL + ((LAST_ARRIVAL - FIRST_ARRIVAL) * index) / (PATIENTS - 1);
    const base = {
      id_atendimento: id,
      nome_paciente: name,
      idade: Math.floor(between(1, 95)),
      prioridade_risco: risco,
      classificacao_risco: classe,
      dt_inicio: stamp(arrival),
      unidade_saude: PANEL_UNIT,
      tipo_atendimento: code,
      cns: String(700000000000000 + id),
    };
    const put = (time, status) => changes.push({ time, record: { ...base, status_atendimento: status } });
    // A call starts outside the quiet time around the kill; it is held a
    // while, and past the end of any outage it overlaps.
    const callAt = (time) => (inQuiet(time) ? QUIET_AROUND_KILL[1] + between(0, MINUTE) : time);
    const holdUntil = (time) => {
      const outage = inOutage(time);
      return outage ? outage[1] + AFTER_OUTAGE + between(0, MINUTE) : time;
    };
    put(arrival, 'AGUARDANDO');
    const triage = callAt(arrival + between(2, 20) * MINUTE);
    put(triage, 'EM ESCUTA INICIAL');
    calls.push({ id, kind: 'TRIAGEM', text: announcement(name, 'SALA DE TRIAGEM'), time: triage });
    const triaged = holdUntil(triage + between(4, 8) * MINUTE);
    put(triaged, 'AGUARDANDO CONSULTA');
    if (random() < 0.1) {
      put(triaged + between(10, 40) * MINUTE, random() < 0.5 ? 'DESISTIU' : 'NÃO AGUARDOU ATENDIMENTO');
      continue;
    }
    const consult = callAt(triaged + between(10, 50) * MINUTE);
    put(consult, 'EM ATENDIMENTO');
    calls.push({ id, kind: 'CONSULTORIO', text: announcement(name, room), time: consult });
    put(holdUntil(consult + between(6, 15) * MINUTE), 'ATENDIMENTO REALIZADO');
  }
  changes.sort((a, b) => a.time - b.time);
  return { changes, calls };
}

// Proportional set size of the shell and every process it started, in kB,
// and their private memory (PSS also moves when other programs using the same
// libraries start or end, as other WebKit programs on a shared machine do).
async function memory(shellPid) {
  const pids = [{ pid: shellPid, name: 'vorlane-page-bench' }, ...(await descendants(shellPid))];
  const byName = {};
  let total = 0;
  let privateKb = 0;
  for (const { pid, name } of pids) {
    try {
      const rollup = await readFile(`/proc/${pid}/smaps_rollup`, 'utf8');
      const pss = Number(/^Pss:\s+(\d+)/m.exec(rollup)[1]);
      total += pss;
      for (const kind of ['Private_Clean', 'Private_Dirty']) {
        privateKb += Number(new RegExp(`^${kind}:\\s+(\\d+)`, 'm').exec(rollup)[1]);
      }
      byName[name] = (byName[name] ?? 0) + pss;
    } catch {
      // Gone between the listing and the read.
    }
  }
  return { totalKb: total, privateKb, byName };
}

// Collects what the page script sends once a real second.
async function startCollector() {
  const collector = { latest: null, reports: [] };
  const server = await startHttpServer((record) => {
    try {
      const state = JSON.parse(record.body);
      state.receivedAt = Date.now();
      collector.latest = state;
      collector.reports.push(state);
    } catch {
      // A report cut short; the next one follows in a second.
    }
    return { status: 204, headers: { 'Access-Control-Allow-Origin': '*' } };
  });
  collector.url = `${server.origin}/report`;
  collector.close = server.close;
  return collector;
}

const log = (...parts) => console.log(new Date().toISOString().slice(11, 19), ...parts);
const hhmm = (ms, dayStart) => new Date(dayStart + ms).toTimeString().slice(0, 5);

async function main() {
  requireBinary(SOAK_BIN);
  const today = new Date();
  const dayStart = new Date(today.getFullYear(), today.getMonth(), today.getDate()).getTime();
  const { changes, calls } = planDay(dayStart);
  const simEnd = Math.max(...changes.map((c) => c.time)) + 10 * MINUTE;
  log(`speed ×${SPEED}, ${PATIENTS} patients, ${changes.length} record changes, ${calls.length} calls; ` +
    `simulated ${hhmm(SIGN_IN, dayStart)} to ${hhmm(simEnd, dayStart)} (+1 day), about ` +
    `${Math.round((simEnd - SIGN_IN) / SPEED / MINUTE)} real minutes`);

  const service = await ReferenceService.create();
  await service.start();
  const collector = await startCollector();
  const desktop = await Desktop.start({ wm: true, keyring: true, audio: process.argv.includes('--audio') });
  const speechLog = desktop.path('speech.log');
  const cleanup = async () => {
    await desktop.stop();
    await collector.close();
    await service.remove();
  };
  try {
    // The simulated clock: SIGN_IN on the simulated day, now.
    const realStart = Date.now();
    const simStart = dayStart + SIGN_IN;
    const simNow = () => simStart + (Date.now() - realStart) * SPEED;
    const sim = () => simNow() - dayStart;
    const pageScript = (await readFile(join(repoRoot, 'bench/soak/soak-page.js'), 'utf8')).replace(
      "{ speed: 1, realStart: 0, simStart: 0, reportUrl: '' }",
      JSON.stringify({ speed: SPEED, realStart, simStart, reportUrl: collector.url }),
    );
    const scriptFile = desktop.path('soak-page.js');
    await writeFile(scriptFile, pageScript);

    const shell = launchShell(desktop, {
      bin: SOAK_BIN,
      env: { VORLANE_BENCH_SCRIPTS: scriptFile, VORLANE_SPEECH_LOG: speechLog },
    });
    await shell.waitForWindow();
    // With --gdb a debugger waits on the shell and writes every thread's
    // stack to the results folder if it crashes.
    let debuggerOutput = null;
    if (process.argv.includes('--gdb')) {
      await mkdir(RESULTS_DIR, { recursive: true });
      debuggerOutput = join(RESULTS_DIR, `gdb-${new Date().toISOString().slice(0, 16).replace(':', '')}.txt`);
      const gdb = desktop.spawn('gdb', ['-q', '-batch', '-p', String(shell.pid), '-ex', 'set pagination off',
        '-ex', 'handle SIGPIPE nostop noprint', '-ex', 'continue', '-ex', 'thread apply all bt 40']);
      gdb.exited.then(() => writeFile(debuggerOutput, gdb.stdout + gdb.stderr));
    }
    // A shell that ends during the run ends the run: what follows would
    // measure nothing.
    let shellLost = null;
    shell.handle.exited.then((status) => {
      shellLost = status;
    });
    await signInAndStart(desktop, () => collector.latest?.slug, { keyDelayMs: 150 });
    log(`signed in; simulated ${hhmm(sim(), dayStart)}`);

    // Kills the shell's web process (the shell then loads the page again);
    // returns the pids killed.
    const killWebProcess = async () => {
      const web = (await descendants(shell.pid)).filter((p) => /WebKitWebProces/.test(p.name));
      for (const { pid } of web) process.kill(pid, 'SIGKILL');
      return web.map((p) => p.pid);
    };
    const samples = [];
    const sample = async (label) => {
      const state = collector.latest ?? {};
      const mem = await memory(shell.pid);
      const entry = { label, real: new Date().toISOString(), sim: hhmm(sim(), dayStart), ...mem, page: state };
      samples.push(entry);
      log(`${label.padEnd(14)} sim ${entry.sim} PSS ${(mem.totalKb / 1024).toFixed(1)} MB`,
        `private ${(mem.privateKb / 1024).toFixed(1)} MB`,
        JSON.stringify(mem.byName), `pacientes ${state.pacientes} anterior ${state.anteriorEntries}`,
        `fila ${state.filaAudio} chaves ${state.chaves} dom ${state.domNodes}`);
      return entry;
    };
    await sample('start');

    const events = [
      ...changes.map((change) => ({ time: change.time, kind: 'change', change })),
      { time: WEB_PROCESS_KILL, kind: 'kill' },
      ...OUTAGES.flatMap(([start, end]) => [{ time: start, kind: 'down' }, { time: end, kind: 'up' }]),
    ].sort((a, b) => a.time - b.time);
    let nextSampleAt = Date.now() + 60000;
    let baseline = null;
    // The memory baseline: 15 simulated minutes after the web process kill,
    // once the new web process has settled.
    let baselineAt = Infinity;
    let killedLoad = null;
    let killed = false;
    let frozenAt = null;
    for (let i = 0; i < events.length; ) {
      if (!baseline && simNow() >= baselineAt) baseline = await sample('baseline');
      const waitMs = (dayStart + events[i].time - simNow()) / SPEED;
      if (waitMs > 0) await pause(Math.min(waitMs, 250));
      if (shellLost) {
        log(`the shell ended at simulated ${hhmm(sim(), dayStart)}: ${JSON.stringify(shellLost)}`);
        log(`its last words: ${shell.stderr.slice(-2000)}`);
        if (debuggerOutput) {
          await waitFor(() => existsSync(debuggerOutput), { timeoutMs: 60000, what: 'the debugger to write' });
          log(`stacks in ${debuggerOutput}`);
        }
        process.exitCode = 2;
        return;
      }
      // A page that stops reporting has frozen (its script thread is stuck):
      // the rest of the day would only count missed calls, so the run stops
      // and reports what it saw until then.
      if (collector.latest && Date.now() - collector.latest.receivedAt > 30000) {
        frozenAt = hhmm(collector.latest.sim - dayStart, dayStart);
        log(`the page stopped reporting at simulated ${frozenAt} (clock ${collector.latest.relogio})`);
        break;
      }
      if (Date.now() >= nextSampleAt) {
        await sample('periodic');
        nextSampleAt = Date.now() + 60000;
      }
      if (dayStart + events[i].time > simNow()) continue;
      const batch = [];
      while (i < events.length && dayStart + events[i].time <= simNow()) {
        const event = events[i++];
        if (event.kind === 'change') {
          batch.push(event.change.record);
          continue;
        }
        if (batch.length) await service.putRecords(batch.splice(0));
        if (event.kind === 'kill') {
          killedLoad = collector.latest?.loadedAt;
          killed = true;
          const web = await killWebProcess();
          log(`killed the web process (${web}) at simulated ${hhmm(sim(), dayStart)};`,
            `queue ${collector.latest?.filaAudio}, speaking ${collector.latest?.estaFalando}`);
          baselineAt = simNow() + 15 * MINUTE;
        } else if (event.kind === 'down') {
          await service.stop();
          log(`service down at simulated ${hhmm(sim(), dayStart)}`);
        } else if (event.kind === 'up') {
          await service.start();
          log(`service up at simulated ${hhmm(sim(), dayStart)}`);
        }
      }
      if (batch.length) await service.putRecords(batch);
    }
    const reloads = new Set(collector.reports.map((r) => r.loadedAt)).size - 1;
    log(`all changes made; page loads after the first: ${reloads} (killed page loaded at ${killedLoad})`);

    // Until the simulated end, then until the queue is empty and quiet.
    if (!frozenAt) await waitFor(() => sim() >= simEnd, { timeoutMs: 30 * MINUTE, intervalMs: 1000, what: 'the simulated end' });
    if (!frozenAt) await waitFor(
      () => {
        const recent = collector.reports.slice(-3);
        return recent.length === 3 && recent.every((r) => r.filaAudio === 0 && !r.estaFalando);
      },
      { timeoutMs: 5 * MINUTE, intervalMs: 1000, what: 'the announcement queue to empty' },
    );
    const end = await sample('end');
    // Every page load after the first, but the one the web process kill
    // brings, is the watchdog replacing a page that froze or stopped.
    const pageLoads = new Set(collector.reports.map((r) => r.loadedAt)).size - 1;
    const watchdogReloads = pageLoads - (killed ? 1 : 0);
    log(`page loads after the first: ${pageLoads}; watchdog reloads: ${watchdogReloads}`);

    const said = await spokenSentences(speechLog);
    const counts = new Map();
    for (const { text } of said) counts.set(text, (counts.get(text) ?? 0) + 1);
    // After a freeze only the calls planned before it count.
    const due = frozenAt ? calls.filter((c) => c.time <= collector.latest.sim - dayStart) : calls;
    const expected = new Set(calls.map((c) => c.text));
    const duplicates = [...counts].filter(([, n]) => n > 1).map(([text, n]) => ({ text, n }));
    const missed = due.filter((c) => !counts.has(c.text)).map((c) => ({ ...c, sim: hhmm(c.time, dayStart) }));
    const unexpected = [...counts.keys()].filter((text) => !expected.has(text));
    const strip = await service.strip();
    const lastFive = said.slice(-5).reverse().map((line) => line.text);
    const stripMatches =
      JSON.stringify(strip.map((c) => announcement(c.nome_paciente, c.destino))) === JSON.stringify(lastFive);
    // The same list in a new web process: killed once more and measured
    // after the same settling time as the baseline and a real minute more.
    // What the day's web process holds beyond that is what it kept, not what
    // the day's records need. Calls were counted above, so a page that
    // reloads after midnight cannot change them.
    let fresh = null;
    if (!frozenAt) {
      const loadedBefore = collector.latest?.loadedAt;
      await killWebProcess();
      log(`killed the web process again at simulated ${hhmm(sim(), dayStart)}, to measure a new one with the same list`);
      await waitFor(() => collector.latest?.loadedAt !== loadedBefore, { timeoutMs: 2 * MINUTE, intervalMs: 500, what: 'the page to load again' });
      await pause(15 * MINUTE / SPEED + MINUTE);
      fresh = await sample('fresh');
    }
    let status = { frozen: true };
    if (frozenAt) await shell.kill();
    else status = await shell.close();

    // A page that froze before the baseline leaves only the start to compare with.
    baseline ??= samples[0];
    const growthKb = end.totalKb - baseline.totalKb;
    const webGrowthKb = (end.byName.WebKitWebProces ?? 0) - (baseline.byName.WebKitWebProces ?? 0);
    // pacientesAnterior: per entry a numeric key and a status text; a JSC
    // property slot, the key's and the value's string cells and characters
    // come to about 120 bytes, rounded up to 200 to stay on the safe side.
    const anteriorBytes = (state) => (state.anteriorEntries ?? 0) * 200;
    const anteriorGrowthKb = (anteriorBytes(end.page) - anteriorBytes(baseline.page)) / 1024;
    const results = {
      date: new Date().toISOString(),
      machine: { nproc: cpus().length, memoryGiB: Math.round(totalmem() / 2 ** 30), cpu: cpus()[0]?.model },
      speed: SPEED,
      patients: PATIENTS,
      seed: SEED,
      simulated: `${hhmm(SIGN_IN, dayStart)} to ${hhmm(simEnd, dayStart)} next day`,
      realMinutes: Math.round((Date.now() - realStart) / 600) / 100,
      calls: calls.length,
      frozenAt,
      callsDueBeforeFreeze: due.length,
      announcements: said.length,
      duplicates: duplicates.length,
      missed: missed.length,
      unexpected: unexpected.length,
      audio: process.argv.includes('--audio'),
      pageReloads: pageLoads,
      watchdogReloads,
      stripOnServiceIsLastFive: stripMatches,
      shellExit: status,
      pssKb: { start: samples[0].totalKb, baseline: baseline?.totalKb, end: end.totalKb, growth: growthKb },
      privateKb: { baseline: baseline.privateKb, end: end.privateKb, growth: end.privateKb - baseline.privateKb },
      webProcessGrowthKb: webGrowthKb,
      // The day's web process against a new one holding the same list.
      webProcessBeyondFreshKb: fresh
        ? (end.byName.WebKitWebProces ?? 0) - (fresh.byName.WebKitWebProces ?? 0)
        : null,
      pacientesAnterior: {
        entriesAtBaseline: baseline.page.anteriorEntries,
        entriesAtEnd: end.page.anteriorEntries,
        estimatedGrowthKb: Math.round(anteriorGrowthKb),
      },
      growthWithoutAnteriorKb: Math.round(growthKb - anteriorGrowthKb),
      details: { duplicates, missed, unexpected, samples },
    };
    await mkdir(RESULTS_DIR, { recursive: true });
    const file = join(RESULTS_DIR, `soak-${results.date.slice(0, 16).replace(':', '')}.json`);
    await writeFile(file, `${JSON.stringify(results, null, 2)}\n`);
    const { details, ...summary } = results;
    console.log(JSON.stringify(summary, null, 2));
    log(`details in ${file}`);
    const ok = duplicates.length === 0 && missed.length === 0 && unexpected.length === 0 && stripMatches &&
      status.code === 0 && growthKb - anteriorGrowthKb <= 5 * 1024;
    process.exitCode = ok ? 0 : 1;
  } finally {
    await cleanup();
  }
}

if (!existsSync(join(repoRoot, 'node_modules'))) console.warn('node_modules is missing; run scripts/setup.sh');
if (process.argv.includes('--plan')) {
  // Only the day's plan: how many changes and calls, and when.
  const { changes, calls } = planDay(0);
  const hours = new Map();
  for (const call of calls) {
    const hour = Math.floor(call.time / (60 * MINUTE)) % 24;
    hours.set(hour, (hours.get(hour) ?? 0) + 1);
  }
  console.log(`${changes.length} changes, ${calls.length} calls, last change at ${(changes.at(-1).time / 60 / MINUTE).toFixed(2)} h`);
  console.log('calls by hour:', JSON.stringify(Object.fromEntries(hours)));
  console.log('unique texts:', new Set(calls.map((c) => c.text)).size);
  // With --calls, every planned call as "<simulated minute>\t<text>", to
  // check a speech log of a run that ended early.
  if (process.argv.includes('--calls')) for (const call of calls) console.log(`${Math.round(call.time / MINUTE)}\t${call.text}`);
} else {
  await main();
}
