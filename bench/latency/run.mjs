// Call latency, from the panel service's answer changing to the chime being
// heard: the real shell (the bench build of it, with the page unchanged) runs
// under Xvfb against a loopback fake of the panel service on
// 127.0.0.1:$VORLANE_SERVICE_PORT and plays into a PulseAudio null sink whose
// monitor is recorded. For each of CALLS calls a waiting record is switched to
// "EM ESCUTA INICIAL" at a random point of the poll cycle, and the time until
// the first audible sample of the chime is taken from the recording.
//
// Clocks. Three clocks meet here, all read as wall-clock milliseconds of this
// machine: the fake service notes its times with performance.timeOrigin +
// performance.now(); the shell's speech log (VORLANE_SPEECH_LOG) writes
// g_get_real_time(), the same system clock; and the recording is tied to that
// clock by its arrival times. parec streams the monitor with a 10 ms latency
// request; each chunk is stamped on arrival. Sample n was rendered at
// t0 + n / rate, and a chunk can only arrive after its last sample was
// rendered, so t0 is the least of (arrival - samples so far / rate) over all
// chunks: the lower envelope. The null sink renders about one latency period
// ahead of its clock, so times read this way are early by at most that (the
// check below measures it with a click written at a known time).
//
// Usage: node bench/latency/run.mjs [calls]     (VORLANE_SERVICE_PORT as built)
import { spawn } from 'node:child_process';
import { readFile, rm } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import {
  Desktop,
  attendance,
  benchWorkDir,
  fixed,
  launchBenchShell,
  machineLine,
  median,
  pause,
  startPanelService,
  waitFor,
  wallClockMs,
  worst,
} from '../page-harness/bench.mjs';

const CALLS = Number(process.argv[2] ?? 20);
const RATE = 22050;
// |sample| above this is sound: about -40 dBFS, far above the null sink's
// digital silence and well below the chime's soft attack.
const AUDIBLE = 320;
// The page's fixed delay from the chime to the speech request.
const CHIME_TO_SPEECH_MS = 1500;

// A seeded generator, so that two runs switch the records at the same points
// of the poll cycle and their figures compare.
function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

// A waiting or called patient; the same low risk and arrival for all.
const record = (id, status) =>
  attendance(id, `Paciente ${id}`, status, { classificacao_risco: 'BAIXA', dt_inicio: '2026-12-15 07:30:00' });

// Records the null sink's monitor, keeping every sample and the arrival time
// of each chunk.
function startMonitor(desktop) {
  const child = spawn(
    'parec',
    ['-d', 'vorlane_null.monitor', '--raw', '--format=s16le', '--channels=1', `--rate=${RATE}`, '--latency-msec=10'],
    { env: desktop.env, stdio: ['ignore', 'pipe', 'pipe'] },
  );
  const chunks = [];
  const arrivals = [];
  let bytes = 0;
  child.stdout.on('data', (chunk) => {
    const at = wallClockMs();
    chunks.push(chunk);
    bytes += chunk.length;
    arrivals.push({ at, samples: Math.floor(bytes / 2) });
  });
  let samples = null;
  const monitor = {
    // Wall-clock time of sample 0 by the lower envelope, and how late chunks
    // typically arrived above it.
    clock() {
      const offsets = arrivals.map((a) => a.at - (a.samples / RATE) * 1000);
      const t0 = Math.min(...offsets);
      const lateness = offsets.map((o) => o - t0).sort((a, b) => a - b);
      return { t0, typicalLateMs: lateness[Math.floor(lateness.length / 2)] };
    },
    samples() {
      if (!samples || samples.length * 2 < bytes) {
        const all = Buffer.concat(chunks);
        samples = new Int16Array(all.buffer, all.byteOffset, Math.floor(all.length / 2));
      }
      return samples;
    },
    // Wall-clock time of the first audible sample at or after `from`, or null.
    firstSoundAfter(from, until = Infinity) {
      const { t0 } = monitor.clock();
      const data = monitor.samples();
      const start = Math.max(0, Math.floor(((from - t0) / 1000) * RATE));
      const end = Math.min(data.length, Number.isFinite(until) ? Math.ceil(((until - t0) / 1000) * RATE) : data.length);
      for (let i = start; i < end; i += 1) {
        if (Math.abs(data[i]) > AUDIBLE) return t0 + (i / RATE) * 1000;
      }
      return null;
    },
    stop: () =>
      new Promise((resolve) => {
        child.once('exit', resolve);
        child.kill('SIGINT');
      }),
  };
  return monitor;
}

// Writes a 20 ms tone straight into the null sink with a low-latency client,
// notes when it was written and where it is heard: the alignment check.
async function clickCheck(desktop, monitor) {
  const player = spawn(
    'pacat',
    ['-d', 'vorlane_null', '--raw', '--format=s16le', '--channels=1', `--rate=${RATE}`, '--latency-msec=10'],
    { env: desktop.env, stdio: ['pipe', 'ignore', 'ignore'] },
  );
  const tone = Buffer.alloc(Math.round(RATE * 0.02) * 2);
  for (let i = 0; i < tone.length / 2; i += 1) tone.writeInt16LE(Math.round(12000 * Math.sin((2 * Math.PI * 1000 * i) / RATE)), 2 * i);
  await pause(1500);
  const delays = [];
  for (let i = 0; i < 3; i += 1) {
    const writtenAt = wallClockMs();
    player.stdin.write(tone);
    await pause(700);
    const heard = monitor.firstSoundAfter(writtenAt - 200, writtenAt + 600);
    if (heard !== null) delays.push(heard - writtenAt);
  }
  player.stdin.end();
  await new Promise((resolve) => player.once('exit', resolve));
  return delays;
}

async function speechLines(file) {
  if (!existsSync(file)) return [];
  return (await readFile(file, 'utf8'))
    .split('\n')
    .filter(Boolean)
    .map((line) => {
      const [ms, text] = line.split('\t');
      return { at: Number(ms), text };
    });
}

async function main() {
  const work = await benchWorkDir('latency');
  const speechLog = join(work, 'speech.log');
  const service = await startPanelService({ anyUpload: true });
  const desktop = await Desktop.start({ wm: true, keyring: true, audio: true });
  let monitor = null;
  const results = [];
  try {
    monitor = startMonitor(desktop);
    await pause(500);
    const clickDelays = await clickCheck(desktop, monitor);

    const ids = Array.from({ length: CALLS }, (_, i) => 101 + i);
    const statuses = new Map(ids.map((id) => [id, 'AGUARDANDO']));
    const publish = () => {
      service.records = ids.map((id) => record(id, statuses.get(id)));
    };
    publish();

    const shell = await launchBenchShell(desktop, work, { env: { VORLANE_SPEECH_LOG: speechLog } });
    await waitFor(() => service.polls.length >= 3, { timeoutMs: 60000, what: 'the panel to poll' });
    // The chime's bytes are fetched as the page loads; a few quiet seconds let
    // the page settle as a panel that has been running would be.
    await pause(4000);

    const next = random(20261215);
    for (const id of ids) {
      if (shell.handle.exitStatus) {
        console.log(`the shell ended during the run: ${JSON.stringify(shell.handle.exitStatus)}\n${shell.stderr.slice(-2000)}`);
        break;
      }
      // A random point of the 2 s poll cycle (and so of the 1 s queue tick).
      await pause(next() * 2000);
      statuses.set(id, 'EM ESCUTA INICIAL');
      const switchedAt = wallClockMs();
      publish();
      const name = `Paciente ${id}`;
      const said = await waitFor(
        async () => (await speechLines(speechLog)).find((line) => line.text.includes(name)),
        { timeoutMs: 30000, what: `the speech for ${name}`, intervalMs: 50 },
      ).catch(() => null);
      // Let the speech play out and the queue come back to idle.
      await pause(8000);
      const poll = service.polls.find((p) => p.arrivedAt >= switchedAt && p.records.some((r) => r.id_atendimento === id && r.status_atendimento !== 'AGUARDANDO'));
      // The chime starts 1.5 s before the speech request; the speech itself is
      // heard only after its synthesis, so the first sound up to 1 s after the
      // request is the chime.
      const chimeAt = said ? monitor.firstSoundAfter(switchedAt, said.at + 1000) : null;
      const shownAt = said ? said.at - CHIME_TO_SPEECH_MS : null;
      results.push({
        id,
        total: chimeAt === null ? null : chimeAt - switchedAt,
        pollWait: poll ? poll.arrivedAt - switchedAt : null,
        answer: poll ? poll.answeredAt - poll.arrivedAt : null,
        toChimeStart: poll && shownAt !== null ? shownAt - poll.answeredAt : null,
        chimeOutput: chimeAt !== null && shownAt !== null ? chimeAt - shownAt : null,
      });
      const r = results.at(-1);
      console.log(
        `call ${String(results.length).padStart(2)}: total ${fixed(r.total)} ms = poll wait ${fixed(r.pollWait)} + answer ${fixed(r.answer)}` +
          ` + page to chime start ${fixed(r.toChimeStart)} + chime to sink ${fixed(r.chimeOutput)}`,
      );
    }
    if (!shell.handle.exitStatus) await shell.close().catch(() => shell.kill());

    const { typicalLateMs } = monitor.clock();
    const column = (key) => results.map((r) => r[key]).filter((v) => v !== null);
    const heard = column('total');
    console.log('');
    console.log(`vorlane call latency, ${machineLine()}`);
    console.log(`alignment: click written -> heard ${clickDelays.map((d) => fixed(d)).join(', ')} ms; monitor chunks typically ${fixed(typicalLateMs, 1)} ms above the envelope`);
    console.log(`calls heard: ${heard.length} of ${results.length}`);
    const row = (label, values) =>
      console.log(`${label.padEnd(34)} median ${fixed(median(values)).padStart(5)} ms   worst ${fixed(worst(values)).padStart(5)} ms`);
    row('answer change -> chime heard', heard);
    row('  answer change -> poll request', column('pollWait'));
    row('  poll request -> answer written', column('answer'));
    row('  answer -> chime started (page)', column('toChimeStart'));
    row('  chime started -> heard', column('chimeOutput'));
    console.log(`budget (median <= 2000 ms, worst <= 3000 ms): ${median(heard) <= 2000 && worst(heard) <= 3000 && heard.length === results.length ? 'met' : 'missed'}`);
  } finally {
    if (monitor) await monitor.stop();
    await desktop.stop();
    await service.close();
    await rm(work, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
