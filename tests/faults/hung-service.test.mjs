// A service that accepts connections and then says nothing for two minutes.
// The panel's requests all hang; the real shell under Xvfb must keep its
// clock, its keys (F2 opens the overlay, Escape closes it) and the
// announcements already queued going, keep the number of requests it has
// open at the server bounded, and pick up again once the server answers.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as pause } from 'node:timers/promises';
import {
  announcement,
  artifactsDir,
  attendance,
  countBy,
  countCards,
  Desktop,
  findColour,
  launchShell,
  PANEL_PASSWORD,
  PANEL_UNIT,
  PANEL_USER,
  pixelsOf,
  regions,
  SAVE_BUTTON_COLOUR,
  SERVICE_PORT,
  signInAndStart,
  spokenSentences,
  waitFor,
} from '../harness/index.mjs';

const SLUG = 'ubs-vila-nova';
const HANG_MS = 120000;
// One request of the panel lasts at most 4 attempts of 10 s with 1 s pauses
// between them, and a poll starts every 2 s: at most 22 polls can be under
// way at once, plus the few uploads and unit reads of the test.
const MOST_OPEN_REQUESTS = 22 + 6;

// A fake of the panel service on the page's address that answers from
// `records`, or, while `stalled`, takes every request (preflights too) and
// never answers it. Requests it holds are answered when it is released, as a
// server that comes unstuck would.
async function startStallingService() {
  const service = { records: [], calls: [], stalled: false, held: new Set(), open: 0, mostOpen: 0 };
  const answer = (request, response, body) => {
    const cors = {
      'Access-Control-Allow-Origin': request.headers.origin ?? '*',
      'Access-Control-Allow-Methods': 'POST, OPTIONS',
      'Access-Control-Allow-Headers': 'Content-Type',
    };
    if (request.method === 'OPTIONS') {
      response.writeHead(204, cors);
      response.end();
      return;
    }
    let call;
    try {
      call = JSON.parse(body);
    } catch {
      call = {};
    }
    service.calls.push({ ...call, at: Date.now() });
    let reply = { success: false, error: 'ação desconhecida' };
    if (call.acao === 'login_painel') {
      reply = call.user === PANEL_USER && call.pass === PANEL_PASSWORD ? { success: true, slug: SLUG } : { success: false };
    } else if (call.acao === 'ler_dados_painel' && call.tipo === 'UNIDADES') {
      reply = { success: true, data: [{ no_unidade_saude: PANEL_UNIT }] };
    } else if (call.acao === 'ler_dados_painel' && call.tipo === 'ATENDIMENTOS') {
      reply = { success: true, data: service.records };
    } else if (call.acao === 'ler_dados_painel') {
      reply = { success: true, data: [] };
    } else if (call.acao === 'sincronizar') {
      reply = { success: true };
    }
    response.writeHead(200, { ...cors, 'Content-Type': 'application/json; charset=utf-8' });
    response.end(JSON.stringify(reply));
  };
  const server = createServer(async (request, response) => {
    const chunks = [];
    for await (const chunk of request) chunks.push(chunk);
    const body = Buffer.concat(chunks).toString('utf8');
    if (!service.stalled) {
      answer(request, response, body);
      return;
    }
    // A request the panel gave up on (its connection closed) is no longer open.
    const reply = () => answer(request, response, body);
    service.held.add(reply);
    response.on('close', () => service.held.delete(reply));
  });
  // Held requests stay open as long as the client keeps them.
  server.requestTimeout = 0;
  server.headersTimeout = 0;
  server.on('connection', (socket) => {
    service.open += 1;
    service.mostOpen = Math.max(service.mostOpen, service.open);
    socket.on('close', () => (service.open -= 1));
  });
  // Open requests: requests on open connections that are not yet answered.
  service.pending = () => service.held.size;
  await new Promise((resolve, reject) => {
    server.once('error', (error) => reject(new Error(`the fake service needs 127.0.0.1:${SERVICE_PORT}: ${error.message}`)));
    server.listen(SERVICE_PORT, '127.0.0.1', resolve);
  });
  service.stall = () => {
    service.stalled = true;
    service.mostOpen = service.open;
  };
  service.release = () => {
    service.stalled = false;
    const held = [...service.held];
    service.held.clear();
    for (const reply of held) {
      try {
        reply();
      } catch {
        // The panel gave up on that request long ago.
      }
    }
  };
  service.answeredPolls = () => service.calls.filter((c) => c.tipo === 'ATENDIMENTOS').length;
  service.uploads = () => service.calls.filter((c) => c.acao === 'sincronizar');
  service.close = () =>
    new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    });
  return service;
}

const names = { 1: 'Ana Souza', 2: 'Bruno Lima', 3: 'Carla Dias', 4: 'Diego Rocha', 5: 'Elisa Nunes' };

describe('the panel against a service that stops answering', () => {
  let service;
  let desktop;
  before(async () => {
    service = await startStallingService();
    desktop = await Desktop.start({ wm: true, keyring: true, audio: false });
  });
  after(async () => {
    await desktop?.stop();
    await service?.close();
  });

  test('clock, keys and queued announcements go on; open requests stay bounded; it recovers', async () => {
    const speechLog = desktop.path('speech.log');
    const x11 = desktop.x11;
    const area = regions(desktop);
    service.records = [1, 2, 3, 4, 5].map((id) => attendance(id, names[id], 'AGUARDANDO'));
    const shell = launchShell(desktop, { env: { VORLANE_SPEECH_LOG: speechLog } });
    await shell.waitForWindow();
    try {
      await signInAndStart(desktop, async () => countCards(await x11.screenshot(), area) === 5, {
        artifact: 'faults-sign-in-failed',
      });

      // Three patients are called at once; the service stalls right after
      // the panel has read them, so their announcements are still queued.
      service.records = [
        attendance(1, names[1], 'EM ESCUTA INICIAL'),
        attendance(2, names[2], 'EM ESCUTA INICIAL'),
        attendance(3, names[3], 'EM ATENDIMENTO', { tipo_atendimento: 'ENF' }),
        attendance(4, names[4], 'AGUARDANDO'),
        attendance(5, names[5], 'AGUARDANDO'),
      ];
      const pollsBefore = service.answeredPolls();
      await waitFor(() => service.answeredPolls() > pollsBefore, { what: 'a poll that reads the calls' });
      service.stall();
      const stalledAt = Date.now();
      const queued = [
        announcement(names[1], 'SALA DE TRIAGEM'),
        announcement(names[2], 'SALA DE TRIAGEM'),
        announcement(names[3], 'CONSULTÓRIO DE ENFERMAGEM'),
      ];

      let previousClock = null;
      let clockLooks = 0;
      let clockChanges = 0;
      let keysTried = false;
      let mostPending = 0;
      while (Date.now() - stalledAt < HANG_MS) {
        mostPending = Math.max(mostPending, service.pending());
        const shot = await x11.screenshot();
        const clock = pixelsOf(shot, area.clock);
        if (previousClock !== null) {
          clockLooks += 1;
          if (clock !== previousClock) clockChanges += 1;
        }
        previousClock = clock;
        if (!keysTried && Date.now() - stalledAt > 45000) {
          // Deep in the stall, with every kind of request hanging: the keys
          // still work. F2 also asks for the unit list, which hangs too.
          keysTried = true;
          await x11.key('F2');
          await waitFor(async () => findColour(await x11.screenshot(), SAVE_BUTTON_COLOUR), {
            timeoutMs: 10000,
            what: 'F2 to open the overlay during the stall',
          });
          await x11.key('Escape');
          await waitFor(async () => !findColour(await x11.screenshot(), SAVE_BUTTON_COLOUR), {
            timeoutMs: 10000,
            what: 'Escape to close the overlay during the stall',
          });
        }
        await pause(3000);
      }
      const saidDuringStall = (await spokenSentences(speechLog)).map((line) => line.text);
      console.log(
        `stall ${HANG_MS / 1000} s: requests held at once at most ${mostPending}, ` +
          `connections open at once at most ${service.mostOpen}, clock moved in ${clockChanges}/${clockLooks} looks`,
      );
      assert.ok(keysTried);
      assert.ok(clockChanges >= clockLooks - 1, `the clock moved in only ${clockChanges} of ${clockLooks} looks`);
      assert.deepEqual(saidDuringStall, queued, 'the queued calls were announced during the stall, once each');
      assert.ok(mostPending <= MOST_OPEN_REQUESTS, `${mostPending} requests open at the stalled server`);
      assert.ok(service.mostOpen <= MOST_OPEN_REQUESTS, `${service.mostOpen} connections open at the stalled server`);

      service.release();
      const releasedAt = Date.now();
      const pollsAtRelease = service.answeredPolls();
      // After the release the panel reads again: a new call is announced
      // and the strip holds all four calls.
      service.records = service.records.map((r) =>
        r.id_atendimento === 4 ? attendance(4, names[4], 'EM ATENDIMENTO', { tipo_atendimento: 'crm' }) : r,
      );
      await waitFor(async () => (await spokenSentences(speechLog)).length >= 4, {
        timeoutMs: 60000,
        what: 'the call made after the service came back',
      });
      const said = await spokenSentences(speechLog);
      console.log(`first call after the release spoken ${said[3].at - releasedAt} ms after it`);
      assert.deepEqual(
        said.map((line) => line.text),
        [...queued, announcement(names[4], 'CONSULTÓRIO MÉDICO')],
      );
      assert.ok(service.answeredPolls() > pollsAtRelease);
      const strip = await waitFor(
        () => {
          const last = service.uploads().at(-1);
          return last && last.dados.length === 4 ? last.dados : null;
        },
        { what: 'the upload of the strip with the four calls' },
      );
      assert.deepEqual(
        strip.map((call) => call.nome_paciente),
        [names[4], names[3], names[2], names[1]],
      );
      for (const upload of service.uploads()) assert.deepEqual(upload.auth, { slug: SLUG, user: PANEL_USER, pass: PANEL_PASSWORD });
      await pause(6000);
      assert.ok([...countBy(await spokenSentences(speechLog)).values()].every((count) => count === 1));
      // The held requests are all answered or given up: none is left open.
      assert.equal(service.pending(), 0);
    } catch (error) {
      await x11.saveScreenshot(join(artifactsDir, 'faults-hung-service-failed.png'));
      throw error;
    }
    assert.equal((await shell.close()).code, 0);
  });
});
