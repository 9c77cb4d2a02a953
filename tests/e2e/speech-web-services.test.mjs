// The shell's page script for speech and same-origin media
// (shell/src/platform/gtk/scripts/web_services.js), run in real Chromium.
//
// A fake `window.__VORLANE__.invoke` stands in for the shell: it records each
// "speech:synthesize" call and answers with a short generated WAV, a refusal,
// a corrupt file or nothing at all, chosen by words in the text. Real audio
// playback runs in Chromium; the time limits are checked with Playwright's
// clock.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';

import { launchChromium } from '../page/render-support/chromium.js';
import { startHttpServer } from './harness/index.mjs';

const SCRIPT = fileURLToPath(
  new URL('../../shell/src/platform/gtk/scripts/web_services.js', import.meta.url),
);

// A WAV of `ms` milliseconds of a quiet 440 Hz tone, 8 kHz 16-bit mono.
function toneWav(ms) {
  const rate = 8000;
  const samples = Math.round((rate * ms) / 1000);
  const wav = Buffer.alloc(44 + samples * 2);
  wav.write('RIFF', 0);
  wav.writeUInt32LE(36 + samples * 2, 4);
  wav.write('WAVEfmt ', 8);
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20);
  wav.writeUInt16LE(1, 22);
  wav.writeUInt32LE(rate, 24);
  wav.writeUInt32LE(rate * 2, 28);
  wav.writeUInt16LE(2, 32);
  wav.writeUInt16LE(16, 34);
  wav.write('data', 36);
  wav.writeUInt32LE(samples * 2, 40);
  for (let i = 0; i < samples; i += 1) {
    wav.writeInt16LE(Math.round(3000 * Math.sin((2 * Math.PI * 440 * i) / rate)), 44 + i * 2);
  }
  return wav;
}

// Runs in the page before web_services.js: the fake shell, a record of blob
// URLs, and a helper that speaks texts and logs every event of each.
function pageFakes({ wavBase64 }) {
  window.__calls = [];
  window.__blobs = { created: [], revoked: [] };
  const create = URL.createObjectURL.bind(URL);
  const revoke = URL.revokeObjectURL.bind(URL);
  URL.createObjectURL = (blob) => {
    const url = create(blob);
    window.__blobs.created.push(url);
    return url;
  };
  URL.revokeObjectURL = (url) => {
    window.__blobs.revoked.push(url);
    revoke(url);
  };

  window.__VORLANE__ = {
    invoke(command, args) {
      const finished = window.__events.filter(
        (e) => e.via === 'prop' && (e.type === 'end' || e.type === 'error'),
      ).length;
      window.__calls.push({ command, args, finishedBefore: finished });
      const text = args.text;
      if (text.includes('FALHA')) return Promise.reject('espeak-ng has no voice');
      if (text.includes('SILENCIO')) return new Promise(() => {});
      if (text.includes('CORROMPIDO')) return Promise.resolve(btoa('RIFF isto não é um WAV'));
      return Promise.resolve(wavBase64);
    },
  };

  // Audio that neither plays nor fails, as with a sound server that hangs.
  window.__hangAudio = () => {
    HTMLMediaElement.prototype.play = () => new Promise(() => {});
  };

  window.__events = [];
  window.__falar = (texts) =>
    texts.map((text) => {
      const u = new SpeechSynthesisUtterance(text);
      u.lang = 'pt-BR';
      u.rate = 1.1;
      const log = (via) => (event) =>
        window.__events.push({
          via,
          type: event.type,
          text: event.utterance === u ? text : 'OUTRA',
          error: event.error ?? null,
          elapsedIsNumber: typeof event.elapsedTime === 'number',
          charIndex: event.charIndex,
          speaking: window.speechSynthesis.speaking,
        });
      u.onstart = log('prop');
      u.onend = log('prop');
      u.onerror = log('prop');
      for (const type of ['start', 'end', 'error']) u.addEventListener(type, log('listener'));
      window.speechSynthesis.speak(u);
      return text;
    });
}

// Only the handler-property copy of each event, as "type:text[:error]".
const sequence = (events) =>
  events
    .filter((e) => e.via === 'prop')
    .map((e) => [e.type, e.text, e.error].filter((part) => part !== null).join(':'));

const finishedCount = (n) => `window.__events.filter((e) => e.via === 'prop' && (e.type === 'end' || e.type === 'error')).length >= ${n}`;

describe('speech through the shell', () => {
  let browser;
  let server;
  const wavBase64 = toneWav(300).toString('base64');

  before(async () => {
    browser = await launchChromium();
    server = await startHttpServer(({ url }) =>
      url === '/index.html'
        ? { headers: { 'Content-Type': 'text/html; charset=utf-8' }, body: '<!doctype html><title>t</title>' }
        : undefined,
    );
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  async function openPage({ clock = false } = {}) {
    const page = await browser.newPage();
    if (clock) await page.clock.install();
    await page.addInitScript(pageFakes, { wavBase64 });
    await page.addInitScript({ path: SCRIPT });
    await page.goto(`${server.origin}/index.html`);
    return page;
  }

  test('has the standard surface with one Brazilian-Portuguese voice', async () => {
    const page = await openPage();
    const surface = await page.evaluate(() => {
      const s = window.speechSynthesis;
      const voices = s.getVoices();
      let voicesChangedSettable;
      s.onvoiceschanged = () => {};
      voicesChangedSettable = typeof s.onvoiceschanged === 'function';
      s.pause();
      const pausedAfterPause = s.paused;
      s.resume();
      const u = new SpeechSynthesisUtterance('olá');
      let refused = null;
      try {
        s.speak({ text: 'não é uma fala' });
      } catch (error) {
        refused = error.name;
      }
      return {
        methods: ['speak', 'cancel', 'pause', 'resume', 'getVoices'].map((m) => typeof s[m]),
        flags: [s.speaking, s.pending, s.paused],
        pausedAfterPause,
        voices: voices.map((v) => [v.lang, v.default, v.localService]),
        voicesChangedSettable,
        utterance: [u.text, u.lang, u.rate, u.pitch, u.volume, u.voice],
        isEventTarget: u instanceof EventTarget,
        refused,
      };
    });
    assert.deepEqual(surface, {
      methods: ['function', 'function', 'function', 'function', 'function'],
      flags: [false, false, false],
      pausedAfterPause: true,
      voices: [['pt-BR', true, true]],
      voicesChangedSettable: true,
      utterance: ['olá', '', 1, 1, 1, null],
      isEventTarget: true,
      refused: 'TypeError',
    });
    await page.close();
  });

  test('plays queued utterances one after another, in order, with start and end', async () => {
    const page = await openPage();
    const texts = [
      'Atenção paciente: Maria da Silva. Comparecer ao: CONSULTÓRIO MÉDICO',
      'Atenção paciente: João Pereira. Comparecer ao: SALA DE TRIAGEM',
      'Atenção paciente: Zé 🙂. Comparecer ao: CONSULTÓRIO DE ODONTOLOGIA',
    ];
    const flags = await page.evaluate((list) => {
      window.__falar(list);
      return [window.speechSynthesis.pending, window.speechSynthesis.speaking];
    }, texts);
    assert.deepEqual(flags, [true, false], 'queued, not yet started');
    await page.waitForFunction(finishedCount(3));
    const state = await page.evaluate(() => ({
      events: window.__events,
      calls: window.__calls,
      blobs: window.__blobs,
      speaking: window.speechSynthesis.speaking,
      pending: window.speechSynthesis.pending,
    }));
    assert.deepEqual(
      sequence(state.events),
      texts.flatMap((t) => [`start:${t}`, `end:${t}`]),
    );
    // Listeners saw the same events as the handler properties.
    assert.deepEqual(
      sequence(state.events.map((e) => ({ ...e, via: e.via === 'listener' ? 'prop' : 'x' }))),
      sequence(state.events),
    );
    for (const e of state.events) {
      assert.equal(e.elapsedIsNumber, true);
      assert.equal(e.speaking, true, `${e.type} is reported while the utterance is current`);
    }
    assert.equal(state.events.find((e) => e.type === 'end').charIndex, texts[0].length);
    // The text reaches the shell exactly, and each synthesis is asked for
    // only once the utterance before it has ended.
    assert.deepEqual(
      state.calls.map((c) => [c.command, c.args.text, c.args.lang, c.args.rate, c.finishedBefore]),
      texts.map((t, i) => ['speech:synthesize', t, 'pt-BR', 1.1, i]),
    );
    assert.deepEqual([state.speaking, state.pending], [false, false]);
    assert.equal(state.blobs.created.length, 3);
    assert.deepEqual([...state.blobs.revoked].sort(), [...state.blobs.created].sort());
    await page.close();
  });

  test('a failed synthesis or playback ends its utterance with error and the queue goes on', async () => {
    const page = await openPage();
    const texts = ['Primeira FALHA', 'Segunda CORROMPIDO', 'Terceira normal'];
    await page.evaluate((list) => window.__falar(list), texts);
    await page.waitForFunction(finishedCount(3));
    const { events, blobs } = await page.evaluate(() => ({ events: window.__events, blobs: window.__blobs }));
    assert.deepEqual(sequence(events), [
      'error:Primeira FALHA:synthesis-failed',
      'error:Segunda CORROMPIDO:audio-hardware',
      'start:Terceira normal',
      'end:Terceira normal',
    ]);
    assert.deepEqual([...blobs.revoked].sort(), [...blobs.created].sort());
    await page.close();
  });

  test('a shell that never answers or audio that never plays ends within a time limit', async () => {
    const page = await openPage({ clock: true });
    await page.evaluate(() => {
      window.__hangAudio();
      window.__falar(['Primeira SILENCIO', 'Segunda sem som']);
    });
    // Nothing happens on its own while the shell and the audio are stuck...
    await page.clock.runFor(1000);
    assert.deepEqual(sequence(await page.evaluate(() => window.__events)), []);
    // ...until the synthesis limit, then the playback limit (length + margin).
    await page.clock.runFor(15000);
    await page.waitForFunction(finishedCount(1));
    await page.clock.runFor(5000);
    await page.waitForFunction(finishedCount(2));
    assert.deepEqual(sequence(await page.evaluate(() => window.__events)), [
      'error:Primeira SILENCIO:synthesis-failed',
      'error:Segunda sem som:audio-hardware',
    ]);
    assert.equal(await page.evaluate(() => window.speechSynthesis.speaking), false);
    await page.close();
  });

  test('cancel interrupts the current utterance and drops the queued ones', async () => {
    const page = await openPage();
    await page.evaluate(() => window.__falar(['Primeira SILENCIO', 'Segunda', 'Terceira']));
    await page.waitForFunction(() => window.__calls.length === 1);
    await page.evaluate(() => window.speechSynthesis.cancel());
    await page.evaluate(() => window.__falar(['Depois do cancelamento']));
    await page.waitForFunction(finishedCount(4));
    assert.deepEqual(sequence(await page.evaluate(() => window.__events)), [
      'error:Primeira SILENCIO:interrupted',
      'error:Segunda:canceled',
      'error:Terceira:canceled',
      'start:Depois do cancelamento',
      'end:Depois do cancelamento',
    ]);
    await page.close();
  });
});

describe('media from the page’s own origin', () => {
  let browser;
  let server;
  let foreign;
  let chimeAvailable = true;
  const chime = toneWav(200);

  before(async () => {
    browser = await launchChromium();
    server = await startHttpServer(({ url }) => {
      if (url === '/index.html') {
        return {
          headers: { 'Content-Type': 'text/html; charset=utf-8' },
          body: `<!doctype html><title>t</title>
            <audio id="beep" src="ding.wav" preload="none"></audio>
            <audio id="child" preload="none"><source src="sons/ding.wav" type="audio/wav"></audio>
            <audio id="missing" src="nao-existe.wav" preload="none"></audio>
            <audio id="preloaded" src="sons/ding.wav" preload="auto"></audio>`,
        };
      }
      if ((url === '/ding.wav' || url === '/sons/ding.wav') && chimeAvailable) {
        return { headers: { 'Content-Type': 'audio/wav' }, body: chime };
      }
      return undefined;
    });
    foreign = await startHttpServer(({ url }) =>
      url === '/ding.wav' ? { headers: { 'Content-Type': 'audio/wav' }, body: chime } : undefined,
    );
  });
  after(async () => {
    await browser?.close();
    await server?.close();
    await foreign?.close();
  });

  async function openPage() {
    const page = await browser.newPage();
    await page.addInitScript(pageFakes, { wavBase64: '' });
    await page.addInitScript({ path: SCRIPT });
    await page.goto(`${server.origin}/index.html`);
    return page;
  }

  const fetchesOf = (path) => server.requests.filter((r) => r.url === path).length;

  test('plays a same-origin source from a blob URL, fetched once', async () => {
    const page = await openPage();
    const before = fetchesOf('/ding.wav');
    const results = await page.evaluate(async () => {
      const beep = document.getElementById('beep');
      const out = [];
      for (let i = 0; i < 2; i += 1) {
        await beep.play();
        out.push(beep.src.startsWith('blob:'));
        await new Promise((resolve) => beep.addEventListener('ended', resolve, { once: true }));
      }
      const child = document.getElementById('child');
      await child.play();
      out.push(child.currentSrc.startsWith('blob:'));
      return out;
    });
    assert.deepEqual(results, [true, true, true]);
    assert.equal(fetchesOf('/ding.wav') - before, 1, 'the chime is fetched once and kept');
    await page.close();
  });

  test('an element that asks for preloading gets its blob URL as the page loads', async () => {
    const page = await openPage();
    await page.waitForFunction(() => document.getElementById('preloaded').src.startsWith('blob:'));
    const untouched = await page.evaluate(() => document.getElementById('beep').getAttribute('src'));
    assert.equal(untouched, 'ding.wav', 'preload="none" is respected');
    assert.equal(await page.evaluate(() => document.getElementById('preloaded').play().then(() => 'played')), 'played');
    await page.close();
  });

  test('a missing file rejects play() and is fetched again on the next try', async () => {
    const page = await openPage();
    const failure = await page.evaluate(() =>
      document.getElementById('missing').play().then(
        () => 'played',
        (error) => error.name,
      ),
    );
    assert.equal(failure, 'NotSupportedError');
    const before = fetchesOf('/nao-existe.wav');
    await page.evaluate(() => document.getElementById('missing').play().catch(() => {}));
    assert.equal(fetchesOf('/nao-existe.wav') - before, 1, 'a failure is not cached');
    await page.close();
  });

  test('the page’s chime still fails quietly when the server lost the file', async () => {
    chimeAvailable = false;
    try {
      const page = await openPage();
      const outcome = await page.evaluate(() =>
        document.getElementById('beep').play().then(
          () => 'played',
          (error) => error.name,
        ),
      );
      assert.equal(outcome, 'NotSupportedError');
      await page.close();
    } finally {
      chimeAvailable = true;
    }
  });

  test('a source of another origin is left to the browser', async () => {
    const page = await openPage();
    const src = await page.evaluate(async (url) => {
      const audio = new Audio(url);
      await audio.play();
      return audio.src;
    }, `${foreign.origin}/ding.wav`);
    assert.equal(src, `${foreign.origin}/ding.wav`);
    await page.close();
  });
});
