// Memory: total PSS of the whole process tree (UI, web, network and any other
// helper processes) of a configured panel that has polled a loopback fake of
// the panel service with 150 records for 10 minutes, vorlane against Chromium
// as an app-mode kiosk window showing the same page. The two run at the same
// time, each on a virtual display of its own, so both see the same machine.
// Prints a reading every minute, the final totals, the ratio and each
// process's share. Never fails on the figures.
import { floorPage, mib, onFloorPage, openBench, parseArguments, programs, sleep, treePss } from '../common/bench.mjs';

const BUDGET = 0.6;

const options = parseArguments({ minutes: 10, records: 150, interval: 60, programs: 'vorlane,chromium', floor: false });
// --floor: each program on the idle bench's clock-only page, the least memory
// each engine needs to show a page at all.
const compared = options.floor ? onFloorPage(programs(options.programs)) : programs(options.programs);
const bench = await openBench('memory', { records: options.records, ...(options.floor ? { page: floorPage } : {}) });

try {
  console.log(
    options.floor
      ? `memory (PSS of the process tree) after ${options.minutes} min of the floor page (a clock only)`
      : `memory (PSS of the process tree) after ${options.minutes} min of polling ${options.records} records`,
  );
  const runs = await bench.startSideBySide(compared);

  const started = Date.now();
  const end = started + options.minutes * 60 * 1000;
  const header = compared.map(({ name }) => name.slice(0, 14).padStart(16)).join('');
  console.log(`  min${header}   (MiB)`);
  for (;;) {
    const remaining = end - Date.now();
    if (remaining <= 0) break;
    await sleep(Math.min(options.interval * 1000, remaining));
    const minutes = ((Date.now() - started) / 60000).toFixed(1).padStart(5);
    const row = [];
    for (const run of runs) row.push(mib((await treePss(run.pid)).totalKib).padStart(16));
    console.log(`${minutes}${row.join('')}`);
  }

  const final = {};
  for (const run of runs) final[run.name] = await treePss(run.pid);
  console.log('');
  // vorlane's page comes from "vorlane://localhost", Chromium's from a file ("null").
  const byOrigin = {};
  for (const { origin } of bench.service.polls) byOrigin[origin] = (byOrigin[origin] ?? 0) + 1;
  console.log(
    `polls answered: ${JSON.stringify(byOrigin)} (about ${Math.round((options.minutes * 60) / 2)} each expected)`,
  );
  for (const { name } of compared) {
    const { totalKib, ussKib, processes } = final[name];
    console.log(`${name}: PSS ${mib(totalKib)} MiB (USS ${mib(ussKib)} MiB) in ${processes.length} processes`);
    for (const p of processes) {
      console.log(`    ${String(p.pid).padStart(7)} ${p.name.padEnd(18)} PSS ${mib(p.pssKib).padStart(7)}  USS ${mib(p.ussKib).padStart(7)} MiB`);
    }
  }
  if (final.chromium) {
    for (const { name } of compared.filter((program) => program.kind === 'vorlane')) {
      const ratio = final[name].totalKib / final.chromium.totalKib;
      const ussRatio = final[name].ussKib / final.chromium.ussKib;
      console.log(
        `ratio ${name}/chromium PSS ${ratio.toFixed(2)} (budget <= ${BUDGET}: ${ratio <= BUDGET ? 'met' : 'missed'}), USS ${ussRatio.toFixed(2)}`,
      );
    }
  }
} finally {
  await bench.close();
}
