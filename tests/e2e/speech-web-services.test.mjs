// The shell's page script for speech and same-origin media
// (shell/src/platform/gtk/scripts/web_services.js), run in real Chromium.
//
// A fake `window.__VORLANE__.invoke` stands in for the shell (see pageFakes):
// it records every call, synthesises and plays sounds in real time, or
// refuses, fails or never answers, chosen by words in the text. The page
// script must never make a media element of its own. The time limits are
// checked with Playwright's clock.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';

import { launchChromium } from '../page/support/chromium.js';
import { startHttpServer } from '../harness/index.mjs';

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

// Runs in the page before web_services.js: the fake shell, a count of the
// media elements the page makes, and a helper that speaks texts and logs every
// event of each.
//
// The fake shell synthesises a sound of `duration` seconds for each text
// (nothing for an empty one), and plays sounds in real time: "sound:play"
// answers as the sound starts, "sound:wait" at its end, "sound:stop",
// "sound:pause" and "sound:resume" act on it. Words in the text choose a
// refusal ("FALHA"), no answer at all ("SILENCIO"), an output that fails
// ("CORROMPIDO", a missing file) or a sound of 3 s ("LONGA").
function pageFakes({ duration }) {
  window.__calls = [];
  window.__shellCalls = [];
  window.__media = { created: 0 };
  const createElement = Document.prototype.createElement;
  Document.prototype.createElement = function (name, ...rest) {
    if (/^(audio|video)$/i.test(String(name))) window.__media.created += 1;
    return createElement.call(this, name, ...rest);
  };
  const OriginalAudio = window.Audio;
  window.Audio = function (...args) {
    window.__media.created += 1;
    return new OriginalAudio(...args);
  };

  let nextId = 1;
  let hang = false;
  const sounds = new Map();
  const playbacks = new Map();
  const settle = (p, outcome) => {
    clearTimeout(p.timer);
    p.outcome = outcome;
    for (const waiter of p.waiters.splice(0)) waiter(outcome);
  };
  const run = (p) => {
    p.since = performance.now();
    p.timer = setTimeout(() => settle(p, 'ok'), p.remaining);
  };
  // Audio that neither plays nor fails, as with a sound server that hangs.
  window.__hangAudio = () => {
    hang = true;
  };

  window.__VORLANE__ = {
    invoke(command, args) {
      window.__shellCalls.push({ command, args });
      if (command === 'speech:synthesize') {
        const finished = window.__events.filter(
          (e) => e.via === 'prop' && (e.type === 'end' || e.type === 'error'),
        ).length;
        window.__calls.push({ command, args, finishedBefore: finished });
        const text = args.text;
        if (text.includes('FALHA')) return Promise.reject('espeak-ng has no voice');
        if (text.includes('SILENCIO')) return new Promise(() => {});
        const id = nextId++;
        const length = text.includes('LONGA') ? 3 : duration;
        sounds.set(id, { text, duration: text === '' ? 0 : length });
        return Promise.resolve({ sound: id, duration: sounds.get(id).duration });
      }
      if (command === 'sound:play') {
        if (hang) return new Promise(() => {});
        const sound = 'source' in args ? { text: args.source, duration } : sounds.get(args.sound);
        if (!sound || sound.text.includes('CORROMPIDO') || sound.text.includes('nao-existe')) {
          return Promise.reject('the audio output cannot be opened');
        }
        sounds.delete(args.sound);
        const id = nextId++;
        const p = { remaining: sound.duration * 1000, waiters: [], outcome: null };
        playbacks.set(id, p);
        return new Promise((resolve) =>
          setTimeout(() => {
            run(p);
            resolve({ playback: id, duration: sound.duration });
          }, 5),
        );
      }
      const p = playbacks.get(args.playback);
      if (command === 'sound:wait') {
        if (!p) return Promise.reject('no such playback');
        return new Promise((resolve, reject) => {
          const answer = (outcome) => (outcome === 'ok' ? resolve() : reject(outcome));
          if (p.outcome) answer(p.outcome);
          else p.waiters.push(answer);
        });
      }
      if (command === 'sound:stop') {
        if (p && !p.outcome) settle(p, 'the sound was stopped');
        return Promise.resolve();
      }
      if (command === 'sound:pause' || command === 'sound:resume') {
        if (!p || p.outcome) return Promise.reject('no such playback');
        return new Promise((resolve) =>
          setTimeout(() => {
            if (command === 'sound:pause') {
              clearTimeout(p.timer);
              p.remaining -= performance.now() - p.since;
            } else {
              run(p);
            }
            resolve();
          }, 20),
        );
      }
      return Promise.reject(`Command ${command} not found`);
    },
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
          paused: window.speechSynthesis.paused,
        });
      for (const type of ['start', 'end', 'error', 'pause', 'resume']) {
        u[`on${type}`] = log('prop');
        u.addEventListener(type, log('listener'));
      }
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
    await page.addInitScript(pageFakes, { duration: 0.3 });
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
      // The speech service follows pause() in its own time, not inside the call.
      pausedAfterPause: false,
      voices: [['pt-BR', true, true]],
      voicesChangedSettable: true,
      utterance: ['olá', '', 1, 1, 1, null],
      isEventTarget: true,
      refused: 'TypeError',
    });
    await page.waitForFunction(() => window.speechSynthesis.paused);
    const pausedAfterResume = await page.evaluate(() => {
      window.speechSynthesis.resume();
      return window.speechSynthesis.paused;
    });
    assert.equal(pausedAfterResume, true);
    await page.waitForFunction(() => !window.speechSynthesis.paused);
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
      shellCalls: window.__shellCalls,
      media: window.__media,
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
    // Each sentence is played by the shell, to its end; the page makes no
    // media element for it.
    assert.deepEqual(
      state.shellCalls.map((c) => c.command),
      texts.flatMap(() => ['speech:synthesize', 'sound:play', 'sound:wait']),
    );
    assert.equal(state.media.created, 0);
    await page.close();
  });

  test('a failed synthesis or playback ends its utterance with error and the queue goes on', async () => {
    const page = await openPage();
    const texts = ['Primeira FALHA', 'Segunda CORROMPIDO', 'Terceira normal'];
    await page.evaluate((list) => window.__falar(list), texts);
    await page.waitForFunction(finishedCount(3));
    const { events, media } = await page.evaluate(() => ({ events: window.__events, media: window.__media }));
    assert.deepEqual(sequence(events), [
      'error:Primeira FALHA:synthesis-failed',
      'error:Segunda CORROMPIDO:audio-hardware',
      'start:Terceira normal',
      'end:Terceira normal',
    ]);
    assert.equal(media.created, 0);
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

  test('the event constructors check their members and keep them read-only', async () => {
    const page = await openPage();
    const result = await page.evaluate(() => {
      const u = new SpeechSynthesisUtterance('x');
      const thrown = (make) => {
        try {
          make();
          return 'built';
        } catch (error) {
          return error.name;
        }
      };
      const event = new SpeechSynthesisErrorEvent('error', {
        utterance: u,
        error: 'interrupted',
        charIndex: 3,
        elapsedTime: 1.5,
        name: 'marca',
      });
      // Sloppy-mode assignments are ignored, strict ones throw, as for any
      // read-only attribute.
      event.utterance = null;
      event.charIndex = 9;
      event.error = 'canceled';
      const strict = thrown(() => {
        'use strict';
        event.elapsedTime = 7;
      });
      return {
        refusals: [
          thrown(() => new SpeechSynthesisEvent('start')),
          thrown(() => new SpeechSynthesisEvent('start', {})),
          thrown(() => new SpeechSynthesisEvent('start', { utterance: {} })),
          thrown(() => new SpeechSynthesisErrorEvent('error', { utterance: u })),
          thrown(() => new SpeechSynthesisErrorEvent('error', { utterance: u, error: 'quebrou' })),
          thrown(() => new SpeechSynthesisEvent('start', { utterance: u, elapsedTime: NaN })),
        ],
        accepted: thrown(() => new SpeechSynthesisEvent('start', { utterance: u })),
        fields: [event.utterance === u, event.charIndex, event.error, event.elapsedTime, event.name, event.charLength],
        strict,
        isEvent: event instanceof SpeechSynthesisEvent && event instanceof Event,
      };
    });
    assert.deepEqual(result, {
      refusals: Array(6).fill('TypeError'),
      accepted: 'built',
      fields: [true, 3, 'interrupted', 1.5, 'marca', 0],
      strict: 'TypeError',
      isEvent: true,
    });
    await page.close();
  });

  test('pause and resume act on the shell’s sound; events and paused follow later', async () => {
    const page = await openPage();
    await page.evaluate(() => window.__falar(['Uma frase LONGA que será pausada']));
    await page.waitForFunction(() => window.__events.some((e) => e.type === 'start'));
    const during = await page.evaluate(() => {
      const s = window.speechSynthesis;
      s.pause();
      return { paused: s.paused, events: window.__events.filter((e) => e.via === 'prop').length };
    });
    assert.deepEqual(during, { paused: false, events: 1 }, 'nothing changes inside pause()');
    await page.waitForFunction(() => window.__events.some((e) => e.type === 'pause'));
    // Held, the sound does not go on.
    await page.waitForTimeout(600);
    const held = await page.evaluate(() => ({
      paused: window.speechSynthesis.paused,
      events: window.__events.filter((e) => e.via === 'prop').map((e) => [e.type, e.paused]),
    }));
    assert.deepEqual(held, { paused: true, events: [['start', false], ['pause', true]] });
    const resumed = await page.evaluate(() => {
      window.speechSynthesis.resume();
      return window.speechSynthesis.paused;
    });
    assert.equal(resumed, true, 'nothing changes inside resume()');
    await page.waitForFunction(finishedCount(1));
    const { events, commands } = await page.evaluate(() => ({
      events: window.__events,
      commands: window.__shellCalls.map((c) => c.command),
    }));
    assert.deepEqual(sequence(events).map((e) => e.split(':')[0]), ['start', 'pause', 'resume', 'end']);
    assert.deepEqual(commands, ['speech:synthesize', 'sound:play', 'sound:wait', 'sound:pause', 'sound:resume']);
    await page.close();
  });

  test('cancel stops the sound at once and reports it after the call', async () => {
    const page = await openPage();
    await page.evaluate(() => window.__falar(['Primeira LONGA', 'Segunda']));
    await page.waitForFunction(() => window.__events.some((e) => e.type === 'start'));
    const inside = await page.evaluate(() => {
      window.speechSynthesis.cancel();
      return {
        events: window.__events.filter((e) => e.via === 'prop').length,
        stopped: window.__shellCalls.at(-1).command,
        flags: [window.speechSynthesis.speaking, window.speechSynthesis.pending],
      };
    });
    assert.deepEqual(inside, { events: 1, stopped: 'sound:stop', flags: [false, false] });
    await page.waitForFunction(finishedCount(2));
    assert.deepEqual(sequence(await page.evaluate(() => window.__events)), [
      'start:Primeira LONGA',
      'error:Primeira LONGA:interrupted',
      'error:Segunda:canceled',
    ]);
    await page.close();
  });

  test('a complete SSML document is spoken as its text; other text goes as it is', async () => {
    const page = await openPage();
    const texts = [
      '<?xml version="1.0"?>\n<speak version="1.1" xmlns="http://www.w3.org/2001/10/synthesis" xml:lang="pt-BR">Atenção paciente: <emphasis>Maria &amp; José</emphasis>.<break time="300ms"/>Comparecer ao: SALA 2</speak>',
      '<speak>Bom dia</speak>',
      'Atenção paciente: Ana <Souza> & filhos. Comparecer ao: SALA < 3',
      '<speak>não fechado',
      '<speak>malformado & solto</speak>',
    ];
    await page.evaluate((list) => window.__falar(list), texts);
    await page.waitForFunction(finishedCount(texts.length));
    const spoken = await page.evaluate(() => window.__calls.map((c) => c.args.text));
    assert.deepEqual(spoken, [
      'Atenção paciente: Maria & José. Comparecer ao: SALA 2',
      'Bom dia',
      texts[2],
      texts[3],
      texts[4],
    ]);
    await page.close();
  });
});

describe('media from the page’s own origin', () => {
  let browser;
  let server;
  let foreign;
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
            <audio id="missing" src="nao-existe.wav" preload="none"></audio>`,
        };
      }
      if (url === '/ding.wav' || url === '/sons/ding.wav') {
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
    await page.addInitScript(pageFakes, { duration: 0.2 });
    await page.addInitScript({ path: SCRIPT });
    await page.goto(`${server.origin}/index.html`);
    return page;
  }

  const fetchesOf = (path) => server.requests.filter((r) => r.url === path).length;

  const soundCalls = (page) =>
    page.evaluate(() => window.__shellCalls.filter((c) => c.command.startsWith('sound:')));

  test('plays a same-origin source through the shell, as the standard says', async () => {
    const page = await openPage();
    const results = await page.evaluate(async () => {
      const beep = document.getElementById('beep');
      const out = [];
      const seen = [];
      for (const type of ['play', 'playing', 'ended']) beep.addEventListener(type, () => seen.push(type));
      for (let i = 0; i < 2; i += 1) {
        const ended = new Promise((resolve) => beep.addEventListener('ended', resolve, { once: true }));
        const promise = beep.play();
        out.push(promise instanceof Promise);
        await promise;
        out.push(seen.at(-1));
        await ended;
      }
      const child = document.getElementById('child');
      await child.play();
      out.push(beep.getAttribute('src'));
      return { out, seen };
    });
    assert.deepEqual(results, {
      out: [true, 'playing', true, 'playing', 'ding.wav'],
      seen: ['play', 'playing', 'ended', 'play', 'playing', 'ended'],
    });
    const calls = await soundCalls(page);
    assert.deepEqual(
      calls.filter((c) => c.command === 'sound:play').map((c) => c.args),
      [{ source: '/ding.wav' }, { source: '/ding.wav' }, { source: '/sons/ding.wav' }],
    );
    // The shell decoded the files; the page never fetched them nor made a
    // media element play them.
    assert.equal(fetchesOf('/ding.wav') + fetchesOf('/sons/ding.wav'), 0);
    assert.equal(await page.evaluate(() => window.__media.created), 0);
    await page.close();
  });

  test('pause() stops the shell’s sound at once and no end follows', async () => {
    const page = await openPage();
    const seen = await page.evaluate(async () => {
      const beep = document.getElementById('beep');
      const got = [];
      for (const type of ['pause', 'ended']) beep.addEventListener(type, () => got.push(type));
      await beep.play();
      beep.pause();
      await new Promise((resolve) => setTimeout(resolve, 400));
      return got;
    });
    assert.deepEqual(seen, ['pause']);
    const commands = (await soundCalls(page)).map((c) => c.command);
    assert.deepEqual(commands, ['sound:play', 'sound:wait', 'sound:stop']);
    await page.close();
  });

  test('a file the shell cannot play rejects play(), and the next play() asks again', async () => {
    const page = await openPage();
    const failures = await page.evaluate(async () => {
      const missing = document.getElementById('missing');
      const out = [];
      for (let i = 0; i < 2; i += 1) {
        out.push(await missing.play().then(() => 'played', (error) => error.name));
      }
      return out;
    });
    assert.deepEqual(failures, ['NotSupportedError', 'NotSupportedError']);
    assert.equal((await soundCalls(page)).length, 2, 'a failure is not remembered');
    await page.close();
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
