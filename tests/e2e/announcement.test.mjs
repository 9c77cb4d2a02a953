// A call announced by the real shell under Xvfb, checked from outside the
// program: the operator signs in through the page's overlay (the password goes
// to the real keyring), a scripted fake of the panel service on loopback turns
// a record into "EM ESCUTA INICIAL", and then
// - the call strip upload ("sincronizar", with the stored password) reaches
//   the fake service,
// - a PulseAudio null sink, recorded from its monitor, hears the chime first
//   and then the speech, with both cores kept busy by a CPU hog meanwhile;
//   the speech must begin 1.5 s (± 0.25 s) after the chime began,
// - the page's web process never loads an audio output: the shell plays
//   every sound itself, none goes through the web view's media player,
// - a screenshot shows the call pane taken by the call.
// Without any sound server the call is still shown and the next queued call
// still follows.
//
// The page talks to the address the build baked in (127.0.0.1:SERVICE_PORT), so the
// fake service listens there.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFile, stat } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  Desktop,
  NAME_YELLOW,
  PANEL_SLUG,
  artifactsDir,
  attendance,
  launchShell,
  loudnessFrames,
  near,
  readRecording,
  signInAndStart,
  startPanelService,
  theWebProcess,
  waitFor,
} from '../harness/index.mjs';

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// What a recording holds, in seconds, read in 10 ms frames: where sound
// starts and ends, where the chime's attack is (the chime is much louder than
// the voice: its frames reach about 10000 RMS, espeak-ng's about 6000), and
// where the voice begins. The chime strikes twice within its first 0.4 s and
// then only fades, so the voice begins at the first frame after that which
// is clearly louder than the frames just before it.
function listen(recording) {
  const FRAME = 0.01;
  const SOUND = 300;
  const levels = loudnessFrames(recording, FRAME);
  const soundAt = levels.findIndex((level) => level > SOUND);
  const chimeAt = levels.findIndex((level) => level > 8000);
  let lastSound = -1;
  levels.forEach((level, i) => {
    if (level > SOUND) lastSound = i;
  });
  let voiceAt = -1;
  for (let i = chimeAt + 50; chimeAt >= 0 && i < levels.length; i += 1) {
    const before = Math.max(...levels.slice(i - 5, i));
    if (levels[i] > SOUND && levels[i] > 1.5 * before + 100) {
      voiceAt = i;
      break;
    }
  }
  const round = (value) => Math.round(value * 1000) / 1000;
  const at = (frame) => (frame < 0 ? null : round(frame * FRAME));
  return {
    soundStart: at(soundAt),
    soundEnd: round((lastSound + 1) * FRAME),
    chimeStart: at(chimeAt),
    voiceStart: at(voiceAt),
    chimeToVoice: voiceAt < 0 || soundAt < 0 ? null : round((voiceAt - soundAt) * FRAME),
    voiceLength: voiceAt < 0 ? 0 : round((lastSound + 1 - voiceAt) * FRAME),
  };
}

// Keeps both cores busy, as a parallel build would, until stopped.
function startCpuHog() {
  const hog = spawn('stress-ng', ['--cpu', '2', '--cpu-method', 'matrixprod', '--quiet'], {
    stdio: 'ignore',
    detached: true,
  });
  return {
    stop: () =>
      new Promise((resolve) => {
        if (hog.exitCode !== null) {
          resolve();
          return;
        }
        hog.once('exit', resolve);
        process.kill(-hog.pid, 'SIGTERM');
      }),
  };
}

// The GStreamer audio outputs and the media player's pipeline parts a web
// process has loaded; none when it never played a sound. (WebKit makes an
// automatic audio sink element as it starts, but that one opens no output
// until a pipeline of its plays.)
async function mediaLibraries(pid) {
  const maps = await readFile(`/proc/${pid}/maps`, 'utf8');
  const names = maps.match(/libgst(pulseaudio|alsa|playback|wavparse|audioparsers)\.so/g);
  return [...new Set(names ?? [])];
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
    service = await startPanelService();
  });
  after(async () => {
    await service?.close();
  });

  test('is uploaded, heard as chime then speech on a busy machine, and shown', async () => {
    const desktop = await Desktop.start({ wm: true, keyring: true, audio: true });
    let hog = null;
    try {
      service.reset();
      service.records = [attendance(501, 'Maria da Silva', 'AGUARDANDO')];
      const shell = launchShell(desktop);
      await shell.waitForWindow();
      await signInAndStart(desktop, service.pollingFromNow(), { artifact: 'announcement-sign-in-failed' });
      const before = await desktop.x11.screenshot();

      const webProcess = await theWebProcess(shell);
      hog = startCpuHog();
      const recording = desktop.startRecording();
      // The recorder starts slowly on a busy machine; the call waits until
      // sound really reaches the file.
      await waitFor(async () => (await stat(recording.file).catch(() => ({ size: 0 }))).size > 22050, {
        timeoutMs: 20000,
        what: 'the recording to start',
      });
      await pause(500);
      service.records = [attendance(501, 'Maria da Silva', 'em escuta inicial')];

      // The strip upload carries the call and the password from the keyring.
      const upload = await waitFor(
        () => service.uploads().find((c) => c.dados?.[0]?.nome_paciente === 'Maria da Silva'),
        { timeoutMs: 20000, what: 'the call strip upload' },
      );
      assert.deepEqual(upload.auth, { slug: PANEL_SLUG, ...service.signedIn });
      assert.ok(service.signedIn.pass, 'a password was signed in with');
      assert.equal(upload.dados[0].destino, 'SALA DE TRIAGEM');

      // Chime (about 1 s) and speech (a few seconds at rate 1.1) fit in 12 s.
      await pause(12000);
      const file = await recording.stop();
      await hog.stop();
      hog = null;
      const shot = await desktop.x11.screenshot();
      await desktop.x11.saveScreenshot(join(artifactsDir, 'announcement-call.png'));

      if (process.env.VORLANE_E2E_KEEP) console.log('recording:', file);
      // No sound went through the web view's media player.
      assert.deepEqual(await mediaLibraries(webProcess.pid), []);

      // The page starts the speech 1.5 s after the chime; the shell plays
      // both, so the spacing holds even with both cores busy.
      const heard = listen(await readRecording(file));
      console.log('heard under load (s):', JSON.stringify(heard));
      assert.ok(heard.chimeStart !== null, `no chime in the recording: ${JSON.stringify(heard)}`);
      assert.ok(
        heard.chimeStart - heard.soundStart <= 0.1,
        `something was heard before the chime: ${JSON.stringify(heard)}`,
      );
      assert.ok(heard.voiceStart !== null, `no speech after the chime: ${JSON.stringify(heard)}`);
      // "Atenção paciente: Maria da Silva. Comparecer ao: SALA DE TRIAGEM"
      // at rate 1.1 lasts about 4.3 s; the sound ends with it.
      const soundLength = heard.soundEnd - heard.soundStart;
      assert.ok(soundLength >= 3.5 && soundLength <= 12, `sound lasted ${soundLength} s`);
      // Both sounds share the shell's one output stream, placed there as far
      // apart as the page asked for them, so the sound server's start-up
      // delay on a starved machine moves them together.
      assert.ok(
        Math.abs(heard.chimeToVoice - 1.5) <= 0.25 && heard.voiceLength >= 3 && heard.voiceLength <= 8,
        `the speech began ${heard.chimeToVoice} s after the chime and lasted ${heard.voiceLength} s`,
      );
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
      await hog?.stop();
      await desktop.stop();
    }
  });

  test('without a sound server the calls are still shown one after another', async () => {
    const desktop = await Desktop.start({ wm: true, keyring: true, audio: false });
    try {
      service.reset();
      service.records = [
        attendance(601, 'Ana Souza', 'AGUARDANDO'),
        attendance(602, 'Bruno Lima', 'AGUARDANDO'),
      ];
      const shell = launchShell(desktop);
      await shell.waitForWindow();
      await signInAndStart(desktop, service.pollingFromNow(), { artifact: 'announcement-sign-in-failed' });
      service.records = [
        attendance(601, 'Ana Souza', 'EM ESCUTA INICIAL'),
        attendance(602, 'Bruno Lima', 'EM ATENDIMENTO', { tipo_atendimento: 'ODO' }),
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
