// Start-up: from process start to the panel page's first paint, vorlane
// against Chromium as an app-mode kiosk window showing the same page, run
// after run alternately on one virtual display, each run with a fresh profile.
// Prints every run, the medians and their ratio. Never fails on the figures.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  SERVICE_PORT,
  attendanceRecords,
  chromiumPageCopy,
  launch,
  machine,
  median,
  onExit,
  parseArguments,
  printMachine,
  requireBuilt,
  sleep,
  startBenchService,
  startDesktop,
  stopRun,
} from '../common/bench.mjs';

const BUDGET = 0.5;

const options = parseArguments({ runs: 10, records: 150, settle: 1000 });
requireBuilt();

const root = await mkdtemp(join(tmpdir(), 'vorlane-bench-startup-'));
let desktop;
let service;
let current;
const cleanup = onExit(async () => {
  if (current) await stopRun(current);
  await desktop?.stop();
  await service?.close();
  await rm(root, { recursive: true, force: true });
});

try {
  service = await startBenchService({ port: SERVICE_PORT, records: attendanceRecords(options.records) });
  desktop = await startDesktop();
  const pageUrl = await chromiumPageCopy(root);
  printMachine(await machine());
  console.log(`start-up to first paint, ${options.runs} runs each, alternating; page with ${options.records} records`);

  const times = { vorlane: [], chromium: [] };
  // One unmeasured run of each first: the first start of a program after a
  // build reads its files from disk, every later one from the page cache, as
  // on a kiosk that has been on for a while.
  for (const kind of ['vorlane', 'chromium']) {
    current = await launch(kind, desktop, root, { pageUrl });
    await service.waitForReport('first-paint', current.startedAt);
    await stopRun(current);
    current = null;
  }
  for (let run = 1; run <= options.runs; run += 1) {
    // Which one goes first alternates too, so neither always follows the other.
    const order = run % 2 ? ['vorlane', 'chromium'] : ['chromium', 'vorlane'];
    for (const kind of order) {
      current = await launch(kind, desktop, root, { pageUrl });
      const report = await service.waitForReport('first-paint', current.startedAt);
      const ms = report.at - current.startedAt;
      times[kind].push(ms);
      console.log(`run ${String(run).padStart(2)} ${kind.padEnd(8)} ${String(ms).padStart(5)} ms`);
      await stopRun(current);
      current = null;
      await sleep(options.settle);
    }
  }

  const vorlane = median(times.vorlane);
  const chromium = median(times.chromium);
  const ratio = vorlane / chromium;
  console.log('');
  console.log(`median vorlane   ${vorlane.toFixed(0)} ms  (min ${Math.min(...times.vorlane)}, max ${Math.max(...times.vorlane)})`);
  console.log(`median chromium  ${chromium.toFixed(0)} ms  (min ${Math.min(...times.chromium)}, max ${Math.max(...times.chromium)})`);
  console.log(`ratio vorlane/chromium ${ratio.toFixed(2)} (budget <= ${BUDGET}: ${ratio <= BUDGET ? 'met' : 'missed'})`);
} finally {
  await cleanup();
}
