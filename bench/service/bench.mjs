// Measures the reference service's answer to the panel's poll (the
// ATENDIMENTOS read of an account with 200 records), on SQLite and on
// PostgreSQL, against nginx serving the identical bytes as a static file, on
// loopback, in the same run:
//
//   1. saturation: wrk with N keep-alive connections (64 and 512 by default),
//      the three targets taking turns, several rounds, medians printed;
//   2. the waiting-room case: 512 panels, each on its own keep-alive
//      connection, polling every 2 s; latency percentiles printed.
//
// Started by run.sh, which builds the service and passes its path in
// VORLANE_SERVICE_BIN. Settings (environment): VORLANE_SERVICE_PORT (8805),
// BENCH_SECONDS per wrk run (10), BENCH_ROUNDS (3), BENCH_CONNECTIONS
// ("64,512"), BENCH_PANELS (512), BENCH_POLL_SECONDS for the waiting-room case
// (30), BENCH_SERVICE_ARGS (extra options for `vorlane-service serve`).

import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  freePort, nginxFrame, pollLikePanels, pollPath, prepareDatabase, recordCount, startServer,
  stopServer, waitUntilAnswering,
} from './panels.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const serviceBin = process.env.VORLANE_SERVICE_BIN;
const servicePort = Number(process.env.VORLANE_SERVICE_PORT || 8805);
const seconds = Number(process.env.BENCH_SECONDS || 10);
const rounds = Number(process.env.BENCH_ROUNDS || 3);
const connectionCounts = (process.env.BENCH_CONNECTIONS || '64,512').split(',').map(Number);
const panelCount = Number(process.env.BENCH_PANELS || 512);
const pollSeconds = Number(process.env.BENCH_POLL_SECONDS || 30);
const serviceArgs = (process.env.BENCH_SERVICE_ARGS || '').split(' ').filter(Boolean);
// Set by scripts/with-postgres.sh (run.sh starts the benchmark through it).
const postgresServer = process.env.VORLANE_TEST_POSTGRES;

function nginxConfig(dir, port) {
  // Static files answer POST with 405; the error page turns that into the
  // file itself, so nginx gets the very request the service gets.
  return nginxFrame(dir, `  types { }
  default_type "application/json; charset=utf-8";
  server {
    listen 127.0.0.1:${port};
    root ${dir}/www;
    location / {
      error_page 405 =200 $uri;
    }
  }
`);
}

function runWrk(port, connections, slug) {
  const output = execFileSync('wrk', [
    '-t2', `-c${connections}`, `-d${seconds}s`, '--timeout', '5s',
    '-s', path.join(here, 'read_records.lua'), `http://127.0.0.1:${port}${pollPath}`,
  ], { env: { ...process.env, VORLANE_BENCH_SLUG: slug } }).toString();
  const line = output.split('\n').find((text) => text.startsWith('RESULT '));
  if (!line) throw new Error(`wrk printed no result:\n${output}`);
  const figures = Object.fromEntries(line.slice(7).split(' ').map((pair) => {
    const [name, value] = pair.split('=');
    return [name, Number(value)];
  }));
  figures.rps = figures.requests / figures.seconds;
  figures.errors = figures.connect_errors + figures.read_errors + figures.write_errors +
                   figures.status_errors + figures.timeouts;
  return figures;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

const f1 = (n) => n.toFixed(1);
const f2 = (n) => n.toFixed(2);
const whole = (n) => Math.round(n).toLocaleString('en-US');

async function main() {
  if (!serviceBin) throw new Error('VORLANE_SERVICE_BIN is not set: start this through run.sh');
  const dir = mkdtempSync(path.join(os.tmpdir(), 'vorlane-bench-service-'));
  const processes = [];
  try {
    const database = path.join(dir, 'bench.db');
    const slug = prepareDatabase(serviceBin, database);
    const request = JSON.stringify({ acao: 'ler_dados_painel', slug, tipo: 'ATENDIMENTOS' });

    const service = startServer(serviceBin, [
      'serve', '--listen', `127.0.0.1:${servicePort}`, '--db', database, ...serviceArgs]);
    processes.push(service);
    const answer = await waitUntilAnswering(servicePort, request);
    const parsed = JSON.parse(answer.body.toString());
    if (!parsed.success || parsed.data.length !== recordCount) {
      throw new Error(`the service answered ${answer.status}: ${answer.body.slice(0, 200)}`);
    }

    // The same account and records in a PostgreSQL database, served by a
    // second instance. Its answer must be byte for byte the SQLite one.
    const postgresTargets = {};
    if (postgresServer) {
      execFileSync('psql', ['-q', `${postgresServer}/postgres`, '-c', 'CREATE DATABASE bench']);
      const url = `${postgresServer}/bench`;
      prepareDatabase(serviceBin, url);
      // One request for both: the account takes the SQLite one's slug (our
      // own 32 hexadecimal digits).
      execFileSync('psql', ['-q', url, '-c', `UPDATE accounts SET slug = '${slug}'`]);
      const port = await freePort();
      processes.push(startServer(serviceBin, [
        'serve', '--listen', `127.0.0.1:${port}`, '--db', url, ...serviceArgs]));
      const same = await waitUntilAnswering(port, request);
      if (!same.body.equals(answer.body)) {
        throw new Error(`PostgreSQL's answer differs: ${same.body.slice(0, 200)}`);
      }
      postgresTargets.postgresql = port;
    }

    // nginx's workers drop root's rights and must still read the file.
    chmodSync(dir, 0o755);
    const nginxDir = path.join(dir, 'nginx');
    const staticFile = path.join(nginxDir, 'www', pollPath);
    mkdirSync(path.dirname(staticFile), { recursive: true });
    writeFileSync(staticFile, answer.body);
    const nginxPort = await freePort();
    writeFileSync(path.join(nginxDir, 'nginx.conf'), nginxConfig(nginxDir, nginxPort));
    const nginx = startServer('nginx', ['-p', nginxDir, '-c', path.join(nginxDir, 'nginx.conf'),
                                         '-e', path.join(nginxDir, 'error.log')]);
    processes.push(nginx);
    const copy = await waitUntilAnswering(nginxPort, request);
    if (copy.status !== 200 || !copy.body.equals(answer.body)) {
      throw new Error(`nginx does not serve the same bytes (status ${copy.status})`);
    }

    const cpus = os.cpus();
    console.log(`machine: ${cpus.length} × ${cpus[0].model}, ` +
                `${(os.totalmem() / 2 ** 30).toFixed(1)} GiB, ${os.release()}; ` +
                `${new Date().toISOString()}`);
    console.log(`answer: ${answer.body.length} bytes (${recordCount} records); ` +
                `service flags: ${serviceArgs.join(' ') || '(defaults)'}`);
    console.log(`wrk: -t2, ${seconds} s per run, ${rounds} rounds, targets taking turns`);

    const targets = { sqlite: servicePort, ...postgresTargets, nginx: nginxPort };
    const names = Object.keys(targets);
    const runs = new Map();
    for (let round = 0; round < rounds; round++) {
      for (const connections of connectionCounts) {
        const order = round % 2 === 0 ? names : [...names].reverse();
        for (const name of order) {
          const figures = runWrk(targets[name], connections, slug);
          const key = `${name}/${connections}`;
          if (!runs.has(key)) runs.set(key, []);
          runs.get(key).push(figures);
          console.log(`  round ${round + 1} ${name.padEnd(10)} c=${String(connections).padEnd(4)} ` +
                      `${whole(figures.rps).padStart(8)} req/s  p99 ${f2(figures.p99_ms)} ms  ` +
                      `errors ${figures.errors}`);
        }
      }
    }

    if (rounds > 0) console.log('\nmedians of the rounds');
    if (rounds > 0) console.log('connections  target      requests/s   p50 ms   p99 ms   max ms  errors  ' +
                'of nginx');
    for (const connections of rounds > 0 ? connectionCounts : []) {
      const nginxRps = median(runs.get(`nginx/${connections}`).map((r) => r.rps));
      for (const name of names) {
        const list = runs.get(`${name}/${connections}`);
        const rps = median(list.map((r) => r.rps));
        console.log(`${String(connections).padEnd(12)} ${name.padEnd(10)} ${whole(rps).padStart(11)} ` +
                    `${f2(median(list.map((r) => r.p50_ms))).padStart(8)} ` +
                    `${f2(median(list.map((r) => r.p99_ms))).padStart(8)} ` +
                    `${f1(median(list.map((r) => r.max_ms))).padStart(8)} ` +
                    `${String(median(list.map((r) => r.errors))).padStart(7)}  ` +
                    `${name === 'nginx' ? '' : (rps / nginxRps).toFixed(2)}`);
      }
    }

    if (pollSeconds > 0 && panelCount > 0) {
      console.log(`\n${panelCount} panels, one keep-alive connection each, polling every 2 s ` +
                  `for ${pollSeconds} s`);
      console.log('target      polls sent  answered  failed   p50 ms   p90 ms   p99 ms   max ms');
      for (const name of names) {
        const result = await pollLikePanels(targets[name], request, panelCount, pollSeconds);
        console.log(`${name.padEnd(11)} ${String(result.sent).padStart(10)} ` +
                    `${String(result.answered).padStart(9)} ${String(result.failures).padStart(7)} ` +
                    `${f2(result.p50).padStart(8)} ${f2(result.p90).padStart(8)} ` +
                    `${f2(result.p99).padStart(8)} ${f1(result.max).padStart(8)}`);
      }
    }
  } finally {
    for (const child of processes) await stopServer(child);
    rmSync(dir, { recursive: true, force: true });
  }
}

await main();
