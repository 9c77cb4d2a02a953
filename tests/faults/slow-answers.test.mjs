// Answers that come late and out of order: a loopback proxy on the page's
// service address passes every request on to the reference service at once
// but holds each answer back for a random 0 to 5 s, for a few minutes in
// which patients arrive, are called to triage and to consulting rooms, wait,
// give up and leave. An older poll's answer thus often lands after a newer
// one. The real shell under Xvfb must announce every call exactly once and
// lose none, and leave the right strip on the service.
import assert from 'node:assert/strict';
import { createServer, request as httpRequest } from 'node:http';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as pause } from 'node:timers/promises';
import {
  announcement,
  artifactsDir,
  attendance,
  countBy,
  Desktop,
  launchShell,
  randomSource,
  ReferenceService,
  SERVICE_PORT,
  signInAndStart,
  spokenSentences,
  waitFor,
} from '../harness/index.mjs';

const MOST_DELAY_MS = 5000;
// Seeded, so a failing run can be repeated with the same delays.
const SEED = Number(process.env.VORLANE_FAULTS_SEED || 20261215);

// The delaying proxy. It records, for the polls, the order in which the
// requests came and the order in which their answers went back.
async function startDelayingProxy(targetPort, random) {
  const proxy = { polls: 0, pollAnswerOrder: [], delays: [] };
  const server = createServer(async (incoming, outgoing) => {
    const chunks = [];
    for await (const chunk of incoming) chunks.push(chunk);
    const body = Buffer.concat(chunks);
    const pollNumber = body.includes('"ATENDIMENTOS"') ? ++proxy.polls : null;
    const forwarded = httpRequest({
      host: '127.0.0.1',
      port: targetPort,
      method: incoming.method,
      path: incoming.url,
      headers: { ...incoming.headers, host: `127.0.0.1:${targetPort}`, 'content-length': body.length },
    });
    forwarded.on('response', async (answer) => {
      const parts = [];
      for await (const part of answer) parts.push(part);
      const delay = Math.floor(random() * MOST_DELAY_MS);
      proxy.delays.push(delay);
      await pause(delay);
      if (pollNumber !== null) proxy.pollAnswerOrder.push(pollNumber);
      const headers = { ...answer.headers };
      delete headers['transfer-encoding'];
      const payload = Buffer.concat(parts);
      headers['content-length'] = payload.length;
      outgoing.writeHead(answer.statusCode, headers);
      outgoing.end(payload);
    });
    forwarded.on('error', () => outgoing.destroy());
    forwarded.end(body);
  });
  server.requestTimeout = 0;
  await new Promise((resolve, reject) => {
    server.once('error', (error) => reject(new Error(`the proxy needs 127.0.0.1:${SERVICE_PORT}: ${error.message}`)));
    server.listen(SERVICE_PORT, '127.0.0.1', resolve);
  });
  // Answers that went back after the answer of a later poll.
  proxy.overtaken = () => {
    let overtaken = 0;
    let highest = 0;
    for (const number of proxy.pollAnswerOrder) {
      if (number < highest) overtaken += 1;
      highest = Math.max(highest, number);
    }
    return overtaken;
  };
  proxy.close = () =>
    new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    });
  return proxy;
}

const FIRST_NAMES = ['Ana', 'Bruno', 'Carla', 'Diego', 'Elisa', 'Fabio', 'Gabriela', 'Heitor', 'Iara', 'Joao', 'Karina', 'Lucas'];
const CODES = [
  ['CRM', 'CONSULTÓRIO MÉDICO'],
  ['coren', 'CONSULTÓRIO DE ENFERMAGEM'],
  ['CFO', 'CONSULTÓRIO DE ODONTOLOGIA'],
  ['XYZ', 'CONSULTÓRIO'],
];

// The day of twelve patients, as timed changes (seconds from the start):
// arrival, a call to triage held 20 s, waiting, a call to a consulting room
// held 20 s, done; every fourth patient gives up after triage instead.
function schedule() {
  const changes = [];
  const calls = [];
  FIRST_NAMES.forEach((first, index) => {
    const id = 100 + index;
    const name = `${first} Teste ${index + 1}`;
    const [code, room] = CODES[index % CODES.length];
    const at = index * 8;
    const at2 = (offset, status) =>
      changes.push({ at: at + offset, record: attendance(id, name, status, { tipo_atendimento: code }) });
    at2(0, 'AGUARDANDO');
    at2(10, 'EM ESCUTA INICIAL');
    calls.push(announcement(name, 'SALA DE TRIAGEM'));
    at2(30, 'AGUARDANDO ATENDIMENTO');
    if (index % 4 === 3) {
      at2(40, 'DESISTIU');
      return;
    }
    at2(45, 'EM ATENDIMENTO');
    calls.push(announcement(name, room));
    at2(65, 'ATENDIMENTO REALIZADO');
  });
  changes.sort((a, b) => a.at - b.at);
  return { changes, calls };
}

describe('the panel with slow answers arriving out of order', () => {
  let service;
  let proxy;
  let desktop;
  before(async () => {
    service = await ReferenceService.create({ port: 0 });
    await service.start();
    proxy = await startDelayingProxy(service.port, randomSource(SEED));
    desktop = await Desktop.start({ wm: true, keyring: true, audio: false });
  });
  after(async () => {
    await desktop?.stop();
    await proxy?.close();
    await service?.remove();
  });

  test('announces every call exactly once and loses none', async () => {
    const speechLog = desktop.path('speech.log');
    const x11 = desktop.x11;
    await service.putRecords([attendance(99, 'Zelia Espera', 'AGUARDANDO')]);
    const shell = launchShell(desktop, { env: { VORLANE_SPEECH_LOG: speechLog } });
    await shell.waitForWindow();
    try {
      await signInAndStart(desktop, () => proxy.polls > 0, { artifact: 'faults-sign-in-failed' });
      const { changes, calls } = schedule();
      const startedAt = Date.now();
      for (let i = 0; i < changes.length; ) {
        const due = changes[i].at * 1000;
        await pause(Math.max(0, startedAt + due - Date.now()));
        const batch = [];
        while (i < changes.length && changes[i].at * 1000 <= due) batch.push(changes[i++].record);
        await service.putRecords(batch);
      }
      // Every call is out of the queue and nothing more comes in later polls.
      await waitFor(async () => (await spokenSentences(speechLog)).length >= calls.length, {
        timeoutMs: 120000,
        intervalMs: 1000,
        what: `all ${calls.length} calls to be announced`,
      });
      await pause(MOST_DELAY_MS + 10000);

      const said = await spokenSentences(speechLog);
      console.log(
        `${proxy.polls} polls, ${proxy.overtaken()} poll answers overtaken by a later one, ` +
          `${proxy.delays.length} answers delayed (mean ${Math.round(
            proxy.delays.reduce((a, b) => a + b, 0) / proxy.delays.length,
          )} ms); ${said.length} announcements for ${calls.length} calls`,
      );
      assert.ok(proxy.overtaken() > 0, 'no poll answer arrived out of order: the test proved nothing');
      const counts = countBy(said);
      const twice = [...counts].filter(([, count]) => count > 1).map(([text]) => text);
      const lost = calls.filter((text) => !counts.has(text));
      const unexpected = [...counts.keys()].filter((text) => !calls.includes(text));
      assert.deepEqual({ twice, lost, unexpected }, { twice: [], lost: [], unexpected: [] });

      // The strip on the service is the last five calls, newest first.
      const lastFive = said.slice(-5).reverse().map((line) => line.text);
      await waitFor(
        async () => {
          const strip = await service.strip();
          return JSON.stringify(strip.map((c) => announcement(c.nome_paciente, c.destino))) === JSON.stringify(lastFive);
        },
        { timeoutMs: 20000, what: 'the strip on the service to be the last five calls' },
      );
    } catch (error) {
      await x11.saveScreenshot(join(artifactsDir, 'faults-slow-answers-failed.png'));
      throw error;
    }
    assert.equal((await shell.close()).code, 0);
  });
});
