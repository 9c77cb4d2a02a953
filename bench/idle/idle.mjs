// Idle cost: CPU time (user + system, the whole process tree) that a
// configured panel with no calls spends in 5 minutes while its clock ticks
// every second and it polls a loopback fake of the panel service every 2 s.
// Chromium showing the same page runs beside it, on a display of its own, for
// comparison. The X server's time is printed too: what it spends drawing is
// caused by the program but is not part of its tree. Never fails on the figures.
import {
  cpuBetween,
  cpuSeconds,
  floorPage,
  onFloorPage,
  openBench,
  parseArguments,
  programs,
  sleep,
  treeCpu,
} from '../common/bench.mjs';

const BUDGET_PERCENT = 1;

const options = parseArguments({ minutes: 5, records: 150, warmup: 30, programs: 'vorlane,chromium', floor: false });
// --floor runs each program on a page that only ticks a clock: what the web
// engine costs to put one small change a second on screen, which no page can
// go below.
const compared = options.floor ? onFloorPage(programs(options.programs)) : programs(options.programs);
const bench = await openBench('idle', { records: options.records, ...(options.floor ? { page: floorPage } : {}) });

try {
  console.log(
    options.floor
      ? `idle CPU over ${options.minutes} min, after ${options.warmup} s of warm-up; the floor page (a clock only)`
      : `idle CPU over ${options.minutes} min, after ${options.warmup} s of warm-up; ${options.records} records, no calls`,
  );
  const runs = await bench.startSideBySide(compared);
  // Start-up work (parsing, first layout, the first answers) is not idle cost.
  await sleep(options.warmup * 1000);

  const before = [];
  for (const run of runs) {
    before.push({ tree: await treeCpu(run.pid), xserver: await cpuSeconds(run.desktop.xvfb.pid) });
  }
  const pollsBefore = bench.service.polls.length;
  const started = process.hrtime.bigint();
  await sleep(options.minutes * 60 * 1000);
  const wallSeconds = Number(process.hrtime.bigint() - started) / 1e9;
  const after = [];
  for (const run of runs) {
    after.push({ tree: await treeCpu(run.pid), xserver: await cpuSeconds(run.desktop.xvfb.pid) });
  }

  console.log(`polls answered while measured: ${bench.service.polls.length - pollsBefore} in all`);
  const percent = (seconds) => ((100 * seconds) / wallSeconds).toFixed(2);
  runs.forEach((run, i) => {
    const spent = cpuBetween(before[i].tree, after[i].tree);
    const xserver = after[i].xserver - before[i].xserver;
    console.log('');
    console.log(
      `${run.name}: ${spent.total.toFixed(2)} s CPU in ${wallSeconds.toFixed(0)} s = ${percent(spent.total)} % of one core` +
        (run.kind === 'vorlane'
          ? ` (budget <= ${BUDGET_PERCENT} %: ${(100 * spent.total) / wallSeconds <= BUDGET_PERCENT ? 'met' : 'missed'})`
          : ''),
    );
    for (const [name, seconds] of [...spent.byName].sort((a, b) => b[1] - a[1])) {
      console.log(`    ${name.padEnd(18)} ${seconds.toFixed(2).padStart(7)} s  ${percent(seconds).padStart(6)} %`);
    }
    console.log(`    ${'(X server)'.padEnd(18)} ${xserver.toFixed(2).padStart(7)} s  ${percent(xserver).padStart(6)} %`);
  });
} finally {
  await bench.close();
}
