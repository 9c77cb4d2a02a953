// Memory: total PSS of the whole process tree (UI, web, network and any other
// helper processes) of a configured panel that has polled a loopback fake of
// the panel service with 150 records for 10 minutes, vorlane against Chromium
// as an app-mode kiosk window showing the same page. The two run at the same
// time, each on a virtual display of its own, so both see the same machine.
// Prints a reading every minute, the final totals, the ratio and each
// process's share. Never fails on the figures.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  SERVICE_PORT,
  attendanceRecords,
  chromiumPageCopy,
  launch,
  machine,
  mib,
  onExit,
  parseArguments,
  programs,
  printMachine,
  requireBuilt,
  sleep,
  startBenchService,
  startDesktop,
  stopRun,
  treePss,
} from '../common/bench.mjs';

const BUDGET = 0.6;

const options = parseArguments({ minutes: 10, records: 150, interval: 60, programs: 'vorlane,chromium' });
const compared = programs(options.programs);
requireBuilt();

const root = await mkdtemp(join(tmpdir(), 'vorlane-bench-memory-'));
const desktops = [];
const runs = [];
let service;
const cleanup = onExit(async () => {
  for (const run of runs) await stopRun(run);
  for (const desktop of desktops) await desktop.stop();
  await service?.close();
  await rm(root, { recursive: true, force: true });
});

try {
  service = await startBenchService({ port: SERVICE_PORT, records: attendanceRecords(options.records) });
  const pageUrl = await chromiumPageCopy(root);
  printMachine(await machine());
  console.log(`memory (PSS of the process tree) after ${options.minutes} min of polling ${options.records} records`);

  for (const program of compared) {
    const desktop = await startDesktop();
    desktops.push(desktop);
    const run = await launch(program, desktop, root, { pageUrl });
    runs.push(run);
    await service.waitForReport('first-paint', run.startedAt);
  }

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
  console.log(
    `polls answered: ${JSON.stringify(service.counts.byOrigin)} (about ${Math.round((options.minutes * 60) / 2)} each expected)`,
  );
  for (const { name } of compared) {
    console.log(`${name}: ${mib(final[name].totalKib)} MiB in ${final[name].processes.length} processes`);
    for (const p of final[name].processes) {
      console.log(`    ${String(p.pid).padStart(7)} ${p.name.padEnd(18)} ${mib(p.pssKib).padStart(7)} MiB`);
    }
  }
  if (final.chromium) {
    for (const { name } of compared.filter((program) => program.kind === 'vorlane')) {
      const ratio = final[name].totalKib / final.chromium.totalKib;
      console.log(`ratio ${name}/chromium ${ratio.toFixed(2)} (budget <= ${BUDGET}: ${ratio <= BUDGET ? 'met' : 'missed'})`);
    }
  }
} finally {
  await cleanup();
}
