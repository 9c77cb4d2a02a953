// Start-up: from process start to the panel page's first paint, vorlane
// against Chromium as an app-mode kiosk window showing the same page, run
// after run alternately on one virtual display, each run with a fresh profile.
// Prints every run, the medians and their ratio. Never fails on the figures.
import { median, openBench, parseArguments, sleep, treeCpu } from '../common/bench.mjs';

const BUDGET = 0.5;

const options = parseArguments({ runs: 10, records: 150, settle: 1000 });
const bench = await openBench('startup', { records: options.records });

// One start: the time to the first paint, and the CPU time the whole process
// tree had spent by then (read every 25 ms while waiting; a helper that has
// ended keeps its last reading). On a loaded machine the wall time also holds
// every wait for a turn on a core, at each hand-over between processes; the
// CPU time does not.
async function startOnce(kind, desktop) {
  const run = await bench.start(kind, desktop);
  let report = null;
  let failure = null;
  bench.service.waitForReport('first-paint', run.startedAt).then(
    (value) => (report = value),
    (error) => (failure = error),
  );
  const latest = new Map();
  while (!report && !failure) {
    for (const [pid, reading] of await treeCpu(run.pid)) latest.set(pid, reading);
    await sleep(25);
  }
  await bench.stop(run);
  if (failure) throw failure;
  const cpuMs = Math.round([...latest.values()].reduce((sum, r) => sum + r.seconds, 0) * 1000);
  return { ms: report.at - run.startedAt, cpuMs };
}

try {
  const desktop = await bench.newDesktop();
  console.log(`start-up to first paint, ${options.runs} runs each, alternating; page with ${options.records} records`);

  const times = { vorlane: [], chromium: [] };
  const cpu = { vorlane: [], chromium: [] };
  // One unmeasured run of each first: the first start of a program after a
  // build reads its files from disk, every later one from the page cache, as
  // on a kiosk that has been on for a while.
  for (const kind of ['vorlane', 'chromium']) await startOnce(kind, desktop);
  for (let run = 1; run <= options.runs; run += 1) {
    // Which one goes first alternates too, so neither always follows the other.
    const order = run % 2 ? ['vorlane', 'chromium'] : ['chromium', 'vorlane'];
    for (const kind of order) {
      const { ms, cpuMs } = await startOnce(kind, desktop);
      times[kind].push(ms);
      cpu[kind].push(cpuMs);
      console.log(
        `run ${String(run).padStart(2)} ${kind.padEnd(8)} ${String(ms).padStart(5)} ms, CPU ${String(cpuMs).padStart(5)} ms`,
      );
      await sleep(options.settle);
    }
  }

  console.log('');
  for (const kind of ['vorlane', 'chromium']) {
    console.log(
      `median ${kind.padEnd(8)} ${median(times[kind]).toFixed(0).padStart(5)} ms ` +
        `(min ${Math.min(...times[kind])}, max ${Math.max(...times[kind])}), ` +
        `CPU to first paint ${median(cpu[kind]).toFixed(0)} ms`,
    );
  }
  const ratio = median(times.vorlane) / median(times.chromium);
  const cpuRatio = median(cpu.vorlane) / median(cpu.chromium);
  console.log(`ratio vorlane/chromium ${ratio.toFixed(2)} (budget <= ${BUDGET}: ${ratio <= BUDGET ? 'met' : 'missed'})`);
  console.log(`ratio of CPU time to first paint ${cpuRatio.toFixed(2)}`);
} finally {
  await bench.close();
}
