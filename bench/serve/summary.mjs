// Prints the medians of a Google Benchmark JSON report of the serving
// benchmark as one table: requests per second of each way of serving each
// file, and that figure as a fraction of the memory copy of the same bytes.
import { readFileSync } from 'node:fs';

const report = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const medians = new Map();
for (const run of report.benchmarks) {
  if (run.aggregate_name !== 'median') continue;
  const [way, file] = run.run_name.split('/');
  if (!medians.has(file)) medians.set(file, new Map());
  medians.get(file).set(way, run.items_per_second);
}

const format = (n) => Math.round(n).toLocaleString('en-US');
console.log(`machine: ${report.context.num_cpus} CPUs at ${report.context.mhz_per_cpu} MHz, ` +
            `${report.context.date}`);
console.log('file                 way        requests/s   fraction of memcpy');
for (const [file, ways] of medians) {
  const limit = ways.get('memcpy');
  for (const [way, perSecond] of ways) {
    const fraction = limit ? (perSecond / limit).toFixed(3) : '-';
    console.log(`${file.padEnd(20)} ${way.padEnd(10)} ${format(perSecond).padStart(11)}   ${fraction}`);
  }
}
