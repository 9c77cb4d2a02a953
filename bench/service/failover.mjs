// Fail-over, shown: two service instances on one PostgreSQL database behind
// nginx, configured with the file shipped in service/deploy/. 512 panels
// poll through nginx every 2 s; part way through one instance is killed
// outright (SIGKILL, as a crash would). Prints the polls that failed and the
// latency percentiles, before and after the kill.
//
// Started by failover.sh, which builds the service, starts a private
// PostgreSQL server (scripts/with-postgres.sh) and passes VORLANE_SERVICE_BIN
// and VORLANE_TEST_POSTGRES. Settings (environment): BENCH_PANELS (512),
// BENCH_POLL_SECONDS (30), BENCH_KILL_AFTER seconds (10).

import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';

import {
  freePort, nginxFrame, pollLikePanels, prepareDatabase, recordCount, startServer, stopServer,
  waitUntilAnswering,
} from './panels.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const serviceBin = process.env.VORLANE_SERVICE_BIN;
const server = process.env.VORLANE_TEST_POSTGRES;
const panelCount = Number(process.env.BENCH_PANELS || 512);
const pollSeconds = Number(process.env.BENCH_POLL_SECONDS || 30);
const killAfter = Number(process.env.BENCH_KILL_AFTER || 10);

// The shipped configuration, with the ports of this run in place of its
// own.
function nginxConfig(dir, port, instancePorts) {
  const shipped = readFileSync(path.join(here, '../../service/deploy/nginx-two-instances.conf'),
                               'utf8')
    .replace('server 127.0.0.1:8787', `server 127.0.0.1:${instancePorts[0]}`)
    .replace('server 127.0.0.1:8788', `server 127.0.0.1:${instancePorts[1]}`)
    .replace('listen 127.0.0.1:8080', `listen 127.0.0.1:${port}`);
  return nginxFrame(dir, shipped);
}

const f1 = (n) => n.toFixed(1);

async function main() {
  if (!serviceBin || !server) throw new Error('start this through failover.sh');
  const dir = mkdtempSync(path.join(os.tmpdir(), 'vorlane-failover-'));
  const processes = [];
  try {
    execFileSync('psql', ['-q', `${server}/postgres`, '-c', 'CREATE DATABASE failover']);
    const database = `${server}/failover`;
    const slug = prepareDatabase(serviceBin, database);
    const request = JSON.stringify({ acao: 'ler_dados_painel', slug, tipo: 'ATENDIMENTOS' });

    const instancePorts = [await freePort(), await freePort()];
    const instances = instancePorts.map((port) => startServer(serviceBin, [
      'serve', '--listen', `127.0.0.1:${port}`, '--db', database]));
    processes.push(...instances);
    for (const port of instancePorts) await waitUntilAnswering(port, request);

    chmodSync(dir, 0o755);
    const nginxDir = path.join(dir, 'nginx');
    mkdirSync(nginxDir);
    const port = await freePort();
    writeFileSync(path.join(nginxDir, 'nginx.conf'), nginxConfig(nginxDir, port, instancePorts));
    processes.push(startServer('nginx', ['-p', nginxDir, '-c', path.join(nginxDir, 'nginx.conf'),
                                          '-e', path.join(nginxDir, 'error.log')]));
    const answer = await waitUntilAnswering(port, request);
    if (answer.status !== 200 || JSON.parse(answer.body.toString()).data?.length !== recordCount) {
      throw new Error(`nginx answered ${answer.status}: ${answer.body.slice(0, 200)}`);
    }

    console.log(`${panelCount} panels polling through nginx every 2 s for ${pollSeconds} s; ` +
                `two instances on one PostgreSQL; instance 1 killed (SIGKILL) after ${killAfter} s`);
    const polling = pollLikePanels(port, request, panelCount, pollSeconds);
    await sleep(killAfter * 1000);
    await instances[0].stop('SIGKILL');
    console.log(`killed instance 1 at ${killAfter} s`);
    const result = await polling;
    console.log('polls sent  answered  failed   p50 ms   p90 ms   p99 ms   max ms');
    console.log(`${String(result.sent).padStart(10)} ${String(result.answered).padStart(9)} ` +
                `${String(result.failures).padStart(7)} ${f1(result.p50).padStart(8)} ` +
                `${f1(result.p90).padStart(8)} ${f1(result.p99).padStart(8)} ` +
                `${f1(result.max).padStart(8)}`);
  } finally {
    for (const child of processes) await stopServer(child);
    rmSync(dir, { recursive: true, force: true });
  }
}

await main();
