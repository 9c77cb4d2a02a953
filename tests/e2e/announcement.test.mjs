// A call announced by the real shell under Xvfb, checked from outside the
// program: the operator signs in through the page's overlay (the password goes
// to the real keyring), a scripted fake of the panel service on loopback turns
// a record into "EM ESCUTA INICIAL", and then
// - the call strip upload ("sincronizar", with the stored password) reaches
//   the fake service,
// - a PulseAudio null sink, recorded from its monitor, hears the chime and,
//   about 1.5 s later, speech of a plausible length,
// - a screenshot shows the call pane taken by the call.
// Without any sound server the call is still shown and the next queued call
// still follows.
//
// The page talks to the address the build baked in, 127.0.0.1:8787, so the
// fake service listens there.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Desktop, artifactsDir, launchShell, near, waitFor } from './harness/index.mjs';

const SERVICE_PORT = 8787;
const SLUG = 'ubs-teste';
const USER = 'recepcao';
// Plain letters and digits: xdotool cannot type every character reliably on
// a loaded machine (accents in the stored password are covered by the
// keyring tests).
const PASSWORD = 'senhaforte42';

function record(id, nome, status, extra = {}) {
  return {
    id_atendimento: id,
    nome_paciente: nome,
    status_atendimento: status,
    idade: 40,
    prioridade_risco: 2,
    classificacao_risco: 'AZUL',
    dt_inicio: '2026-12-15 07:30:00',
    unidade_saude: 'UBS Vila Nova',
    tipo_atendimento: 'CRM',
    ...extra,
  };
}

// The fake panel service: answers the page's four kinds of requests from
// `records` and keeps every call it received.
async function startService() {
  const service = { records: [], calls: [] };
  const server = createServer(async (request, response) => {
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
    const chunks = [];
    for await (const chunk of request) chunks.push(chunk);
    let body;
    try {
      body = JSON.parse(Buffer.concat(chunks).toString('utf8'));
    } catch {
      body = {};
    }
    service.calls.push(body);
    let reply = { success: false, error: 'ação desconhecida' };
    if (body.acao === 'login_painel') {
      // Any sign-in is accepted; the uploads must then carry exactly the
      // name and password signed in with (the password from the keyring).
      service.signedIn = { user: body.user, pass: body.pass };
      reply = { success: true, slug: SLUG };
    } else if (body.acao === 'ler_dados_painel' && body.tipo === 'UNIDADES') {
      reply = { success: true, data: [{ no_unidade_saude: 'UBS Vila Nova' }] };
    } else if (body.acao === 'ler_dados_painel' && body.tipo === 'ATENDIMENTOS') {
      reply = { success: true, data: service.records };
    } else if (body.acao === 'ler_dados_painel') {
      reply = { success: true, data: [] };
    } else if (body.acao === 'sincronizar') {
      reply = { success: true };
    }
    response.writeHead(200, { ...cors, 'Content-Type': 'application/json; charset=utf-8' });
    response.end(JSON.stringify(reply));
  });
  await new Promise((resolve, reject) => {
    server.once('error', (error) =>
      reject(new Error(`the fake panel service needs 127.0.0.1:${SERVICE_PORT}: ${error.message}`)),
    );
    server.listen(SERVICE_PORT, '127.0.0.1', resolve);
  });
  service.uploads = () => service.calls.filter((c) => c.acao === 'sincronizar');
  service.close = () =>
    new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    });
  return service;
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const INPUT = [55, 71, 79];
const SAVE_BUTTON = [76, 175, 80];
const NAME_YELLOW = [255, 202, 40];

// The sign-in form of the configuration overlay, once Vue has compiled the
// page: exactly two input fields and no "SALVAR E INICIAR" button (before
// that, the raw template shows both forms at once). Returns the two fields.
async function signInForm(desktop) {
  const shot = await desktop.x11.screenshot();
  const fields = colourBands(shot, INPUT);
  return fields.length === 2 && !findColour(shot, SAVE_BUTTON) ? fields : null;
}

// The centre of the pixels of one colour, or null when there are few.
function findColour(shot, colour) {
  let count = 0;
  let sumX = 0;
  let sumY = 0;
  for (let y = 0; y < shot.height; y += 2) {
    for (let x = 0; x < shot.width; x += 2) {
      if (near(shot.pixel(x, y), colour, 6)) {
        count += 1;
        sumX += x;
        sumY += y;
      }
    }
  }
  return count > 200 ? { x: Math.round(sumX / count), y: Math.round(sumY / count) } : null;
}

// Horizontal bands of one colour (such as the overlay's input fields), top
// to bottom, each as the point at its middle.
function colourBands(shot, colour) {
  const bands = [];
  let current = null;
  for (let y = 0; y < shot.height; y += 1) {
    let count = 0;
    let sumX = 0;
    for (let x = 0; x < shot.width; x += 2) {
      if (near(shot.pixel(x, y), colour, 4)) {
        count += 1;
        sumX += x;
      }
    }
    if (count > 100) {
      if (!current) {
        current = { top: y, bottom: y, sumX: 0, rows: 0 };
        bands.push(current);
      }
      current.bottom = y;
      current.sumX += sumX / count;
      current.rows += 1;
    } else {
      current = null;
    }
  }
  return bands
    .filter((band) => band.rows >= 10)
    .map((band) => ({ x: Math.round(band.sumX / band.rows), y: Math.round((band.top + band.bottom) / 2) }));
}

// Signs in through the configuration overlay with the keyboard, as an
// operator would, and starts the panel for all units.
async function signInAndStart(desktop, service) {
  const x11 = desktop.x11;
  try {
    await waitFor(() => signInForm(desktop), {
      timeoutMs: 90000,
      intervalMs: 500,
      what: 'the sign-in form of the configuration overlay',
    });
    await pause(1000);
    // Each field is clicked before typing, as an operator would.
    const [userField, passwordField] = await waitFor(() => signInForm(desktop), {
      timeoutMs: 10000,
      what: 'the sign-in form to stay',
    });
    await x11.click(userField.x, userField.y);
    await x11.type(USER);
    await x11.click(passwordField.x, passwordField.y);
    await x11.type(PASSWORD);
    await x11.key('Return');
    await waitFor(() => service.calls.some((c) => c.tipo === 'UNIDADES'), {
      timeoutMs: 20000,
      what: 'the sign-in and the unit list',
    });
    // "SALVAR E INICIAR" keeps "Geral (Todas)": the panel shows all units.
    // Where the focus lands after the sign-in form goes away is the web
    // view's business, so the green button is found on screen and clicked.
    const button = await waitFor(async () => findColour(await x11.screenshot(), SAVE_BUTTON), {
      timeoutMs: 10000,
      what: 'the "SALVAR E INICIAR" button',
    });
    await x11.click(button.x, button.y);
    await waitFor(() => service.calls.some((c) => c.tipo === 'ATENDIMENTOS'), {
      timeoutMs: 20000,
      what: 'the panel to start polling',
    });
  } catch (error) {
    await x11.saveScreenshot(join(artifactsDir, 'announcement-sign-in-failed.png'));
    throw error;
  }
}

// 16-bit mono PCM samples of a WAV file written by parec.
async function readRecording(file) {
  const bytes = await readFile(file);
  let at = 12;
  let rate = 0;
  while (at + 8 <= bytes.length) {
    const id = bytes.toString('ascii', at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    if (id === 'fmt ') rate = bytes.readUInt32LE(at + 12);
    if (id === 'data') {
      // parec may leave the size unset while recording; take what is there.
      const end = Math.min(bytes.length, size === 0 || size === 0xffffffff ? bytes.length : at + 8 + size);
      const samples = new Int16Array((end - at - 8) >> 1);
      for (let i = 0; i < samples.length; i += 1) samples[i] = bytes.readInt16LE(at + 8 + 2 * i);
      return { rate, samples };
    }
    at += 8 + size + (size & 1);
  }
  throw new Error(`${file} has no audio data`);
}

// Loudness of a recording in 50 ms frames.
function frames({ rate, samples }) {
  const size = Math.round(rate / 20);
  const levels = [];
  for (let start = 0; start + size <= samples.length; start += size) {
    let sum = 0;
    for (let i = start; i < start + size; i += 1) sum += samples[i] * samples[i];
    levels.push(Math.sqrt(sum / size));
  }
  return levels;
}

// What a recording holds, in seconds: where sound starts and ends, and where
// the chime's attack is (the chime is much louder than the voice: its frames
// reach about 10000 RMS, espeak-ng's about 6000).
function listen(recording) {
  const FRAME = 0.05;
  const levels = frames(recording);
  const soundAt = levels.findIndex((level) => level > 300);
  const chimeAt = levels.findIndex((level) => level > 8000);
  let lastSound = -1;
  levels.forEach((level, i) => {
    if (level > 300) lastSound = i;
  });
  // The chime fades within about 1.1 s; sound after that is the voice.
  const voiceAfterChime = chimeAt < 0 ? 0 : lastSound + 1 - (chimeAt + 22);
  const round = (value) => Math.round(value * 100) / 100;
  return {
    soundStart: round(soundAt * FRAME),
    soundEnd: round((lastSound + 1) * FRAME),
    chimeStart: chimeAt < 0 ? null : round(chimeAt * FRAME),
    voiceAfterChime: round(voiceAfterChime * FRAME),
  };
}

// The share of pixels in the top-left rectangle that differ clearly between
// two screenshots.
function changedShare(before, after, { width, height }) {
  let changed = 0;
  let total = 0;
  for (let y = 0; y < height; y += 4) {
    for (let x = 0; x < width; x += 4) {
      const [r, g, b] = before.pixel(x, y);
      const [r2, g2, b2] = after.pixel(x, y);
      total += 1;
      if (Math.abs(r - r2) + Math.abs(g - g2) + Math.abs(b - b2) > 60) changed += 1;
    }
  }
  return changed / total;
}

describe('an announcement in the real shell', () => {
  let service;
  before(async () => {
    service = await startService();
  });
  after(async () => {
    await service?.close();
  });

  test('is uploaded, heard as chime then speech, and shown', async () => {
    const desktop = await Desktop.start({ wm: true, keyring: true, audio: true });
    try {
      service.calls.length = 0;
      service.records = [record(501, 'Maria da Silva', 'AGUARDANDO')];
      const shell = launchShell(desktop);
      await shell.waitForWindow();
      await signInAndStart(desktop, service);
      const before = await desktop.x11.screenshot();

      const recording = desktop.startRecording();
      await pause(1000);
      service.records = [record(501, 'Maria da Silva', 'em escuta inicial')];

      // The strip upload carries the call and the password from the keyring.
      const upload = await waitFor(
        () => service.uploads().find((c) => c.dados?.[0]?.nome_paciente === 'Maria da Silva'),
        { timeoutMs: 20000, what: 'the call strip upload' },
      );
      assert.deepEqual(upload.auth, { slug: SLUG, ...service.signedIn });
      assert.ok(service.signedIn.pass, 'a password was signed in with');
      assert.equal(upload.dados[0].destino, 'SALA DE TRIAGEM');

      // Chime (about 1 s) and speech (a few seconds at rate 1.1) fit in 12 s.
      await pause(12000);
      const file = await recording.stop();
      const shot = await desktop.x11.screenshot();
      await desktop.x11.saveScreenshot(join(artifactsDir, 'announcement-call.png'));

      if (process.env.VORLANE_E2E_KEEP) console.log('recording:', file);
      // The page starts the speech 1.5 s after the chime. How soon each
      // sound really starts depends on the web view's media pipeline, which on
      // a loaded machine has been seen to take from 0.3 s to 1.8 s for the
      // chime, so the figures are printed and only the sounds are asserted.
      const heard = listen(await readRecording(file));
      console.log('heard (s):', JSON.stringify(heard));
      assert.ok(heard.chimeStart !== null, `no chime in the recording: ${JSON.stringify(heard)}`);
      // "Atenção paciente: Maria da Silva. Comparecer ao: SALA DE TRIAGEM"
      // at rate 1.1 lasts about 4.3 s.
      const soundLength = heard.soundEnd - heard.soundStart;
      assert.ok(soundLength >= 3.5 && soundLength <= 10, `sound lasted ${soundLength} s`);
      assert.ok(heard.voiceAfterChime >= 1.5, `no speech after the chime: ${JSON.stringify(heard)}`);

      // The call pane (left 42 % of the screen) changed from "AGUARDANDO" to
      // the call; the saved screenshot shows the name and the room.
      const paneChanged = changedShare(before, shot, {
        width: Math.round(desktop.width * 0.42),
        height: Math.round(desktop.height * 0.8),
      });
      assert.ok(paneChanged > 0.01, `the call pane did not change (${paneChanged})`);
      // The called name is written in the pane's large yellow letters.
      const nameShare = shot.share((rgb) => near(rgb, NAME_YELLOW, 20), {
        width: Math.round(desktop.width * 0.42),
        height: Math.round(desktop.height * 0.8),
      });
      assert.ok(nameShare > 0.005, `no name in the call pane (${nameShare})`);

      assert.equal((await shell.close()).code, 0);
    } finally {
      await desktop.stop();
    }
  });

  test('without a sound server the calls are still shown one after another', async () => {
    const desktop = await Desktop.start({ wm: true, keyring: true, audio: false });
    try {
      service.calls.length = 0;
      service.records = [
        record(601, 'Ana Souza', 'AGUARDANDO'),
        record(602, 'Bruno Lima', 'AGUARDANDO'),
      ];
      const shell = launchShell(desktop);
      await shell.waitForWindow();
      await signInAndStart(desktop, service);
      service.records = [
        record(601, 'Ana Souza', 'EM ESCUTA INICIAL'),
        record(602, 'Bruno Lima', 'EM ATENDIMENTO', { tipo_atendimento: 'ODO' }),
      ];
      // The second call goes on screen (and into the strip) only after the
      // first announcement has ended, whatever became of its sound.
      const second = await waitFor(
        () => service.uploads().find((c) => c.dados?.[0]?.nome_paciente === 'Bruno Lima'),
        { timeoutMs: 60000, what: 'the second call to follow the first' },
      );
      assert.deepEqual(
        second.dados.map((c) => [c.nome_paciente, c.destino]),
        [
          ['Bruno Lima', 'CONSULTÓRIO DE ODONTOLOGIA'],
          ['Ana Souza', 'SALA DE TRIAGEM'],
        ],
      );
      await desktop.x11.saveScreenshot(join(artifactsDir, 'announcement-no-sound.png'));
      assert.equal((await shell.close()).code, 0);
    } finally {
      await desktop.stop();
    }
  });
});
