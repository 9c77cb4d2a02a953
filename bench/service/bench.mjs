// Measures the reference service's answer to the panel's poll (the
// ATENDIMENTOS read of an account with 200 records) against nginx serving the
// identical bytes as a static file, on loopback, in the same run:
//
//   1. saturation: wrk with N keep-alive connections (64 and 512 by default),
//      the service and nginx alternating, several rounds, medians printed;
//   2. the waiting-room case: 512 panels, each on its own keep-alive
//      connection, polling every 2 s; latency percentiles printed.
//
// Started by run.sh, which builds the service and passes its path in
// VORLANE_SERVICE_BIN. Settings (environment): VORLANE_SERVICE_PORT (8805),
// BENCH_SECONDS per wrk run (10), BENCH_ROUNDS (3), BENCH_CONNECTIONS
// ("64,512"), BENCH_PANELS (512), BENCH_POLL_SECONDS for the waiting-room case
// (30), BENCH_SERVICE_ARGS (extra options for `vorlane-service serve`).

import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';

const here = path.dirname(fileURLToPath(import.meta.url));
const serviceBin = process.env.VORLANE_SERVICE_BIN;
const servicePort = Number(process.env.VORLANE_SERVICE_PORT || 8805);
const seconds = Number(process.env.BENCH_SECONDS || 10);
const rounds = Number(process.env.BENCH_ROUNDS || 3);
const connectionCounts = (process.env.BENCH_CONNECTIONS || '64,512').split(',').map(Number);
const panelCount = Number(process.env.BENCH_PANELS || 512);
const pollSeconds = Number(process.env.BENCH_POLL_SECONDS || 30);
const serviceArgs = (process.env.BENCH_SERVICE_ARGS || '').split(' ').filter(Boolean);
const recordCount = 200;
const pollPath = '/sincronizar/painel.php';

const units = ['UBS Vila Nova', 'UBS São João'];
const names = ['MARIA DA SILVA', 'JOSÉ DOS SANTOS', 'ANA PEREIRA', 'FRANCISCO OLIVEIRA',
               'ANTÔNIA SOUZA', 'JOÃO RODRIGUES', 'FRANCISCA FERREIRA', 'CARLOS ALVES'];
const statuses = ['AGUARDANDO', 'EM ESCUTA INICIAL', 'AGUARDANDO ATENDIMENTO', 'EM ATENDIMENTO',
                  'ATENDIMENTO REALIZADO'];
const risks = [[4, 'ALTA'], [3, 'INTERMEDIÁRIA'], [2, 'BAIXA'], [0, 'NÃO CLASSIFICADO']];

// A day of a busy unit: 200 visits with the fields the panel reads and two it
// carries along.
function attendanceRecords() {
  return Array.from({ length: recordCount }, (_, i) => {
    const [priority, riskClass] = risks[i % risks.length];
    const minutes = 7 * 60 + i * 2;
    const time = `${String(Math.floor(minutes / 60)).padStart(2, '0')}:` +
                 `${String(minutes % 60).padStart(2, '0')}:${String(i % 60).padStart(2, '0')}`;
    return {
      id_atendimento: 100000 + i,
      nome_paciente: `${names[i % names.length]} ${i}`,
      status_atendimento: statuses[i % statuses.length],
      idade: 18 + ((i * 7) % 80),
      prioridade_risco: priority,
      classificacao_risco: riskClass,
      dt_inicio: `2026-12-15 ${time}`,
      unidade_saude: units[i % units.length],
      tipo_atendimento: ['CLINICO', 'ODONTO', 'ENFERMAGEM'][i % 3],
      cns_paciente: String(700000000000000 + i * 12345),
      observacao: i % 5 === 0 ? 'Retorno para resultado de exames' : '',
    };
  });
}

function prepareDatabase(database) {
  const slug = execFileSync(serviceBin, ['add-account', '--db', database, '--user', 'bancada'],
                            { input: 'senha-da-bancada\n' }).toString().trim();
  for (const unit of units) {
    execFileSync(serviceBin, ['add-unit', '--db', database, '--user', 'bancada', '--unit', unit]);
  }
  execFileSync(serviceBin, ['put-records', '--db', database, '--user', 'bancada'],
               { input: JSON.stringify(attendanceRecords()) });
  return slug;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// One POST of `body` on a fresh connection; the answer's status and bytes.
function post(port, body, agent = false) {
  return new Promise((resolve, reject) => {
    const request = http.request({
      host: '127.0.0.1', port, path: pollPath, method: 'POST', agent,
      headers: { 'Content-Type': 'application/json', Origin: 'vorlane://localhost' },
    }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({ status: response.statusCode, body: Buffer.concat(chunks) }));
      response.on('error', reject);
    });
    request.on('error', reject);
    request.end(body);
  });
}

async function waitUntilAnswering(port, body) {
  for (let attempt = 0; attempt < 100; attempt++) {
    try {
      return await post(port, body);
    } catch {
      await sleep(100);
    }
  }
  throw new Error(`nothing answers on port ${port}`);
}

function startProcess(command, args) {
  const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  child.stdout.on('data', () => {});
  return child;
}

function stopProcess(child, signal = 'SIGTERM') {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    child.once('exit', resolve);
    child.kill(signal);
  });
}

function nginxConfig(dir, port) {
  // Static files answer POST with 405; the error page turns that into the
  // file itself, so nginx gets the very request the service gets.
  return `daemon off;
worker_processes auto;
pid ${dir}/nginx.pid;
error_log ${dir}/error.log warn;
worker_rlimit_nofile 8192;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path ${dir}/body;
  proxy_temp_path ${dir}/proxy;
  fastcgi_temp_path ${dir}/fastcgi;
  uwsgi_temp_path ${dir}/uwsgi;
  scgi_temp_path ${dir}/scgi;
  types { }
  default_type "application/json; charset=utf-8";
  server {
    listen 127.0.0.1:${port};
    root ${dir}/www;
    location = ${pollPath} {
      try_files /atendimentos.json =404;
      error_page 405 =200 $uri;
    }
  }
}
`;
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

function percentile(sorted, p) {
  if (sorted.length === 0) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// `panels` clients, each with its own single keep-alive connection, each
// polling every 2 s from a random phase, as the waiting rooms of a city
// would. A poll that is still unanswered when the next is due is not waited
// for: the next is sent anyway and queues behind it, as the page's timer does.
async function pollLikePanels(port, body, panels) {
  const latencies = [];
  let failures = 0;
  let sent = 0;
  const agents = [];
  const timers = [];
  const outstanding = new Set();
  const end = Date.now() + pollSeconds * 1000;
  for (let i = 0; i < panels; i++) {
    const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
    agents.push(agent);
    const poll = () => {
      if (Date.now() >= end) return;
      sent++;
      const started = process.hrtime.bigint();
      const answer = post(port, body, agent).then(
        (result) => {
          if (result.status === 200) {
            latencies.push(Number(process.hrtime.bigint() - started) / 1e6);
          } else {
            failures++;
          }
        },
        () => { failures++; });
      outstanding.add(answer);
      answer.finally(() => outstanding.delete(answer));
    };
    timers.push(setTimeout(() => {
      poll();
      timers.push(setInterval(poll, 2000));
    }, Math.random() * 2000));
  }
  await sleep(pollSeconds * 1000);
  for (const timer of timers) clearTimeout(timer);
  await Promise.allSettled([...outstanding]);
  for (const agent of agents) agent.destroy();
  latencies.sort((a, b) => a - b);
  return {
    sent, answered: latencies.length, failures,
    p50: percentile(latencies, 50), p90: percentile(latencies, 90),
    p99: percentile(latencies, 99), max: latencies.at(-1),
  };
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
    const slug = prepareDatabase(database);
    const request = JSON.stringify({ acao: 'ler_dados_painel', slug, tipo: 'ATENDIMENTOS' });

    const service = startProcess(serviceBin, [
      'serve', '--listen', `127.0.0.1:${servicePort}`, '--db', database, ...serviceArgs]);
    processes.push(service);
    const answer = await waitUntilAnswering(servicePort, request);
    const parsed = JSON.parse(answer.body.toString());
    if (!parsed.success || parsed.data.length !== recordCount) {
      throw new Error(`the service answered ${answer.status}: ${answer.body.slice(0, 200)}`);
    }

    const nginxDir = path.join(dir, 'nginx');
    mkdirSync(path.join(nginxDir, 'www'), { recursive: true });
    writeFileSync(path.join(nginxDir, 'www', 'atendimentos.json'), answer.body);
    const nginxPort = await freePort();
    writeFileSync(path.join(nginxDir, 'nginx.conf'), nginxConfig(nginxDir, nginxPort));
    const nginx = startProcess('nginx', ['-p', nginxDir, '-c', path.join(nginxDir, 'nginx.conf'),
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
    console.log(`wrk: -t2, ${seconds} s per run, ${rounds} rounds, service and nginx alternating`);

    const targets = { service: servicePort, nginx: nginxPort };
    const runs = new Map();
    for (let round = 0; round < rounds; round++) {
      for (const connections of connectionCounts) {
        const order = round % 2 === 0 ? ['service', 'nginx'] : ['nginx', 'service'];
        for (const name of order) {
          const figures = runWrk(targets[name], connections, slug);
          const key = `${name}/${connections}`;
          if (!runs.has(key)) runs.set(key, []);
          runs.get(key).push(figures);
          console.log(`  round ${round + 1} ${name.padEnd(7)} c=${String(connections).padEnd(4)} ` +
                      `${whole(figures.rps).padStart(8)} req/s  p99 ${f2(figures.p99_ms)} ms  ` +
                      `errors ${figures.errors}`);
        }
      }
    }

    console.log('\nmedians of the rounds');
    console.log('connections  target    requests/s   p50 ms   p99 ms   max ms  errors  ' +
                'service/nginx');
    for (const connections of connectionCounts) {
      const nginxRps = median(runs.get(`nginx/${connections}`).map((r) => r.rps));
      for (const name of ['service', 'nginx']) {
        const list = runs.get(`${name}/${connections}`);
        const rps = median(list.map((r) => r.rps));
        console.log(`${String(connections).padEnd(12)} ${name.padEnd(8)} ${whole(rps).padStart(11)} ` +
                    `${f2(median(list.map((r) => r.p50_ms))).padStart(8)} ` +
                    `${f2(median(list.map((r) => r.p99_ms))).padStart(8)} ` +
                    `${f1(median(list.map((r) => r.max_ms))).padStart(8)} ` +
                    `${String(median(list.map((r) => r.errors))).padStart(7)}  ` +
                    `${name === 'service' ? (rps / nginxRps).toFixed(2) : ''}`);
      }
    }

    if (pollSeconds > 0 && panelCount > 0) {
      console.log(`\n${panelCount} panels, one keep-alive connection each, polling every 2 s ` +
                  `for ${pollSeconds} s`);
      console.log('target    polls sent  answered  failed   p50 ms   p90 ms   p99 ms   max ms');
      for (const name of ['service', 'nginx']) {
        const result = await pollLikePanels(targets[name], request, panelCount);
        console.log(`${name.padEnd(9)} ${String(result.sent).padStart(10)} ` +
                    `${String(result.answered).padStart(9)} ${String(result.failures).padStart(7)} ` +
                    `${f2(result.p50).padStart(8)} ${f2(result.p90).padStart(8)} ` +
                    `${f2(result.p99).padStart(8)} ${f1(result.max).padStart(8)}`);
      }
    }
  } finally {
    for (const child of processes) await stopProcess(child, child.spawnfile === 'nginx' ? 'SIGQUIT' : 'SIGTERM');
    rmSync(dir, { recursive: true, force: true });
  }
}

await main();
