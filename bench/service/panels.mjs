// What the service benchmarks share: the account and records of a busy
// unit, the service and nginx as child processes, and panels that poll as
// the waiting rooms of a city would. Child processes and the shape of an
// attendance record are the test harness's own (tests/harness).

import { execFileSync } from 'node:child_process';
import http from 'node:http';
import net from 'node:net';
import { setTimeout as sleep } from 'node:timers/promises';
import { attendance, startProcess } from '../../tests/harness/index.mjs';

export const recordCount = 200;
export const pollPath = '/sincronizar/painel.php';

const units = ['UBS Vila Nova', 'UBS São João'];
const names = ['MARIA DA SILVA', 'JOSÉ DOS SANTOS', 'ANA PEREIRA', 'FRANCISCO OLIVEIRA',
               'ANTÔNIA SOUZA', 'JOÃO RODRIGUES', 'FRANCISCA FERREIRA', 'CARLOS ALVES'];
const statuses = ['AGUARDANDO', 'EM ESCUTA INICIAL', 'AGUARDANDO ATENDIMENTO', 'EM ATENDIMENTO',
                  'ATENDIMENTO REALIZADO'];
const risks = [[4, 'ALTA'], [3, 'INTERMEDIÁRIA'], [2, 'BAIXA'], [0, 'NÃO CLASSIFICADO']];

// A day of a busy unit: 200 visits with the fields the panel reads and two it
// carries along.
export function attendanceRecords() {
  return Array.from({ length: recordCount }, (_, i) => {
    const [priority, riskClass] = risks[i % risks.length];
    const minutes = 7 * 60 + i * 2;
    const time = `${String(Math.floor(minutes / 60)).padStart(2, '0')}:` +
                 `${String(minutes % 60).padStart(2, '0')}:${String(i % 60).padStart(2, '0')}`;
    return attendance(100000 + i, `${names[i % names.length]} ${i}`, statuses[i % statuses.length], {
      idade: 18 + ((i * 7) % 80),
      prioridade_risco: priority,
      classificacao_risco: riskClass,
      dt_inicio: `2026-12-15 ${time}`,
      unidade_saude: units[i % units.length],
      tipo_atendimento: ['CLINICO', 'ODONTO', 'ENFERMAGEM'][i % 3],
      cns_paciente: String(700000000000000 + i * 12345),
      observacao: i % 5 === 0 ? 'Retorno para resultado de exames' : '',
    });
  });
}

export function prepareDatabase(serviceBin, database) {
  const slug = execFileSync(serviceBin, ['add-account', '--db', database, '--user', 'bancada'],
                            { input: 'senha-da-bancada\n' }).toString().trim();
  for (const unit of units) {
    execFileSync(serviceBin, ['add-unit', '--db', database, '--user', 'bancada', '--unit', unit]);
  }
  execFileSync(serviceBin, ['put-records', '--db', database, '--user', 'bancada'],
               { input: JSON.stringify(attendanceRecords()) });
  return slug;
}

export function freePort() {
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
export function post(port, body, agent = false) {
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

export async function waitUntilAnswering(port, body) {
  for (let attempt = 0; attempt < 100; attempt++) {
    try {
      return await post(port, body);
    } catch {
      await sleep(100);
    }
  }
  throw new Error(`nothing answers on port ${port}`);
}

// A server of the bench (the service or nginx), started through the harness;
// what it writes to its error output is shown as the bench runs, so that the
// reason a server gave up is seen where the bench fails. Stop it with
// `stop(signal)`, which kills it if it has not ended 5 s later.
export function startServer(command, args) {
  const handle = startProcess(command, args);
  handle.child.stderr.on('data', (chunk) => process.stderr.write(chunk));
  return handle;
}

// nginx ends gracefully on SIGQUIT, the service on SIGTERM.
export function stopServer(handle) {
  return handle.stop(handle.child.spawnfile === 'nginx' ? 'SIGQUIT' : 'SIGTERM');
}

export function percentile(sorted, p) {
  if (sorted.length === 0) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

// `panels` clients, each with its own single keep-alive connection, each
// polling every 2 s from a random phase, as the waiting rooms of a city
// would. A poll that is still unanswered when the next is due is not waited
// for: the next is sent anyway and queues behind it, as the page's timer does.
export async function pollLikePanels(port, body, panels, pollSeconds) {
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
  // Polls still queued after a further 10 s are counted as unanswered: a
  // panel would by then have sent five more.
  await Promise.race([Promise.allSettled([...outstanding]), sleep(10000)]);
  const unanswered = outstanding.size;
  for (const agent of agents) agent.destroy();
  latencies.sort((a, b) => a - b);
  return {
    sent, answered: latencies.length, failures: failures + unanswered,
    p50: percentile(latencies, 50), p90: percentile(latencies, 90),
    p99: percentile(latencies, 99), max: latencies.at(-1),
  };
}


// A private nginx's whole configuration: everything it needs to run from
// `dir` as an ordinary process, around the given lines of its http block.
export function nginxFrame(dir, httpLines) {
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
${httpLines}
}
`;
}
