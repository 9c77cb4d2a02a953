// Web services that the panel page takes from its web view but that this web
// view cannot give as they are:
//
// - Speech. WebKitGTK's own speech has English voices only, so a Brazilian
//   name would be read with English phonetics. `speechSynthesis` and
//   `SpeechSynthesisUtterance` are replaced by a standard-shaped version that
//   has the shell synthesise each utterance ("speech:synthesize", espeak-ng's
//   pt-BR voice) and play it ("sound:play").
// - Media from the page's own origin (the chime). `play()` on such an element
//   has the shell play the file, which it decoded soon after it started.
//
// The shell plays every sound itself: the web view's media player is never
// used for them, since tearing down its pipelines has frozen the page, and
// starting one on a busy machine made the chime late.
//
// The shell adds this script at document start, after the bridge, to the main
// frame of its own origin only.
(() => {
  'use strict';
  const shell = window.__VORLANE__;
  if (!shell || typeof shell.invoke !== 'function' || window.__VORLANE_WEB_SERVICES__) return;
  Object.defineProperty(window, '__VORLANE_WEB_SERVICES__', { value: true });

  const ignore = () => {};

  // ---------------------------------------------------------------------------
  // Speech
  // ---------------------------------------------------------------------------

  // Time limits that keep the page's announcement queue moving whatever the
  // machine's sound does: no sound server, a stuck audio device or a shell
  // that never answers all end the utterance with an `error` event.
  const SYNTHESIS_LIMIT_MS = 15000;
  const PLAYBACK_MARGIN_MS = 4000;
  const PLAYBACK_LIMIT_WITHOUT_LENGTH_MS = 60000;
  const PANEL_LANGUAGE = 'pt-BR';

  const UTTERANCE_EVENTS = ['start', 'end', 'error', 'pause', 'resume', 'mark', 'boundary'];

  const ERROR_CODES = new Set([
    'canceled',
    'interrupted',
    'audio-busy',
    'audio-hardware',
    'network',
    'synthesis-unavailable',
    'synthesis-failed',
    'language-unavailable',
    'voice-unavailable',
    'text-too-long',
    'invalid-argument',
    'not-allowed',
  ]);

  // Conversions of the members of the events' init dictionaries, as the
  // standard's interface definitions make them.
  function unsignedLong(value) {
    const number = Number(value);
    return Number.isFinite(number) ? Math.trunc(number) >>> 0 : 0;
  }

  function finiteFloat(value, member) {
    const number = Math.fround(Number(value));
    if (!Number.isFinite(number)) {
      throw new TypeError(`The provided ${member} is not a finite number.`);
    }
    return number;
  }

  class SpeechSynthesisEvent extends Event {
    #utterance;
    #charIndex;
    #charLength;
    #elapsedTime;
    #name;

    constructor(type, init) {
      if (arguments.length < 2 || init === null || typeof init !== 'object') {
        throw new TypeError(`Failed to construct '${new.target.name}': 2 arguments required, with an utterance.`);
      }
      if (!(init.utterance instanceof SpeechSynthesisUtterance)) {
        throw new TypeError(`Failed to construct '${new.target.name}': required member utterance is not a SpeechSynthesisUtterance.`);
      }
      const fields = {
        charIndex: unsignedLong(init.charIndex),
        charLength: unsignedLong(init.charLength),
        elapsedTime: init.elapsedTime === undefined ? 0 : finiteFloat(init.elapsedTime, 'elapsedTime'),
        name: init.name === undefined ? '' : String(init.name),
      };
      super(type, init);
      this.#utterance = init.utterance;
      this.#charIndex = fields.charIndex;
      this.#charLength = fields.charLength;
      this.#elapsedTime = fields.elapsedTime;
      this.#name = fields.name;
    }

    get utterance() {
      return this.#utterance;
    }

    get charIndex() {
      return this.#charIndex;
    }

    get charLength() {
      return this.#charLength;
    }

    get elapsedTime() {
      return this.#elapsedTime;
    }

    get name() {
      return this.#name;
    }
  }

  class SpeechSynthesisErrorEvent extends SpeechSynthesisEvent {
    #error;

    constructor(type, init) {
      const code = init !== null && typeof init === 'object' ? init.error : undefined;
      if (code === undefined || !ERROR_CODES.has(String(code))) {
        throw new TypeError(`Failed to construct 'SpeechSynthesisErrorEvent': '${code}' is not a valid speech synthesis error code.`);
      }
      super(type, init);
      this.#error = String(code);
    }

    get error() {
      return this.#error;
    }
  }

  class SpeechSynthesisVoice {
    constructor(fields) {
      Object.assign(this, fields);
      Object.freeze(this);
    }
  }

  // The one voice: the shell speaks every utterance with espeak-ng's
  // Brazilian-Portuguese voice whatever the page asks for.
  const PANEL_VOICE = new SpeechSynthesisVoice({
    voiceURI: 'vorlane:espeak-ng:pt-br',
    name: 'Português (Brasil)',
    lang: PANEL_LANGUAGE,
    localService: true,
    default: true,
  });

  // Gives `target` an `on<type>` property for each event type that behaves like
  // an event handler attribute: the function set is called for each event.
  function defineHandlerProperties(target, types) {
    for (const type of types) {
      let handler = null;
      Object.defineProperty(target, `on${type}`, {
        get: () => handler,
        set: (value) => {
          handler = typeof value === 'function' ? value : null;
        },
        enumerable: true,
      });
      target.addEventListener(type, (event) => {
        if (handler) handler.call(target, event);
      });
    }
  }

  function numberOr(value, fallback) {
    const number = Number(value);
    return Number.isFinite(number) ? number : fallback;
  }

  // The text to speak. The voice reads plain text only, so a complete SSML
  // document is spoken as its text, without its tags; any other text goes as
  // it is, "<" and "&" included.
  function spokenText(text) {
    const trimmed = text.trim();
    if (!/^(<\?xml[^>]*\?>\s*)?<speak[\s>]/.test(trimmed) || !trimmed.endsWith('</speak>')) {
      return text;
    }
    const document = new DOMParser().parseFromString(trimmed, 'application/xml');
    const root = document.documentElement;
    if (!root || root.localName !== 'speak' || document.getElementsByTagName('parsererror').length) {
      return text;
    }
    // A break, a paragraph or a sentence separates the words around it.
    for (const element of [...root.querySelectorAll('*')]) {
      if (['break', 'p', 's'].includes(element.localName)) element.after(' ');
    }
    return root.textContent.replace(/\s+/g, ' ').trim();
  }

  class SpeechSynthesisUtterance extends EventTarget {
    constructor(text) {
      super();
      this.text = text === undefined ? '' : String(text);
      this.lang = '';
      this.voice = null;
      this.volume = 1;
      this.rate = 1;
      this.pitch = 1;
      defineHandlerProperties(this, UTTERANCE_EVENTS);
    }
  }

  function fireSpeechEvent(utterance, type, extra) {
    const init = Object.assign({ utterance, charIndex: 0, elapsedTime: 0, name: '' }, extra);
    const event = type === 'error'
      ? new SpeechSynthesisErrorEvent(type, init)
      : new SpeechSynthesisEvent(type, init);
    // A throwing handler is reported by dispatchEvent and stops nothing here.
    utterance.dispatchEvent(event);
  }

  // One utterance on its way from the queue to the speaker. Every path ends in
  // `finish`, exactly once; `stop` ends it silently for a report later.
  class Speaking {
    constructor(utterance, onFinished) {
      this.utterance = utterance;
      this.onFinished = onFinished;
      this.finished = false;
      this.started = false;
      this.startedAt = performance.now();
      this.playback = null;
      this.timer = null;
      this.durationMs = null;
      this.playedMs = 0;
      this.playingSince = null;
      this.held = false;
    }

    async run() {
      const u = this.utterance;
      this.startedAt = performance.now();
      this.arm(SYNTHESIS_LIMIT_MS, 'synthesis-failed');
      let sound;
      try {
        sound = await shell.invoke('speech:synthesize', {
          text: spokenText(u.text),
          lang: String(u.lang || (u.voice && u.voice.lang) || PANEL_LANGUAGE),
          rate: numberOr(u.rate, 1),
          pitch: numberOr(u.pitch, 1),
          volume: numberOr(u.volume, 1),
        });
      } catch (error) {
        this.finish('synthesis-failed');
        return;
      }
      if (this.finished) return;
      const seconds = sound ? numberOr(sound.duration, null) : null;
      this.durationMs = seconds === null ? null : seconds * 1000;
      if (this.durationMs === 0) {
        // Nothing to say (an empty text): start and end at once.
        this.markStarted();
        this.finish(null);
        return;
      }
      this.armPlayback();
      let playing;
      try {
        playing = await shell.invoke('sound:play', { sound: sound && sound.sound });
      } catch (error) {
        this.finish('audio-hardware');
        return;
      }
      if (this.finished) {
        shell.invoke('sound:stop', { playback: playing.playback }).catch(ignore);
        return;
      }
      this.playback = playing.playback;
      this.playingSince = performance.now();
      this.markStarted();
      if (this.held) this.setPaused(true).catch(ignore);
      // The sound is over either way; there is nothing left to stop.
      const over = (error) => () => {
        if (this.finished) return;
        this.playback = null;
        this.finish(error);
      };
      shell.invoke('sound:wait', { playback: this.playback }).then(over(null), over('audio-hardware'));
    }

    // The playback limit: what is left of the sound plus a margin for the
    // sound server to start, or a generous bound when the length is unknown.
    armPlayback() {
      const remaining = this.durationMs === null
        ? PLAYBACK_LIMIT_WITHOUT_LENGTH_MS
        : Math.max(0, this.durationMs - this.playedMs) + PLAYBACK_MARGIN_MS;
      this.arm(remaining, 'audio-hardware');
    }

    arm(ms, error) {
      clearTimeout(this.timer);
      this.timer = setTimeout(() => this.finish(error), ms);
    }

    markStarted() {
      if (this.started || this.finished) return;
      this.started = true;
      this.fire('start');
    }

    // Holds or continues the sound; settles once the shell's output has
    // followed. A sound not yet playing is held as soon as it starts.
    async setPaused(paused) {
      this.held = paused;
      if (this.finished || this.playback === null) return;
      if (paused) {
        clearTimeout(this.timer);
        if (this.playingSince !== null) this.playedMs += performance.now() - this.playingSince;
        this.playingSince = null;
        await shell.invoke('sound:pause', { playback: this.playback });
      } else {
        this.armPlayback();
        await shell.invoke('sound:resume', { playback: this.playback });
        this.playingSince = performance.now();
      }
    }

    // Silences the utterance at once; its `error` event is fired later by
    // `report`.
    stop() {
      if (this.finished) return;
      this.finished = true;
      clearTimeout(this.timer);
      if (this.playback !== null) {
        shell.invoke('sound:stop', { playback: this.playback }).catch(ignore);
        this.playback = null;
      }
    }

    // Ends the utterance: `error` is null for a normal end, else the Web
    // Speech error code.
    finish(error) {
      if (this.finished) return;
      this.stop();
      this.report(error);
      this.onFinished(this);
    }

    report(error) {
      if (error === null) {
        this.fire('end', { charIndex: this.utterance.text.length });
      } else {
        this.fire('error', { error });
      }
    }

    fire(type, extra) {
      fireSpeechEvent(
        this.utterance,
        type,
        Object.assign({ elapsedTime: (performance.now() - this.startedAt) / 1000 }, extra),
      );
    }
  }

  class SpeechSynthesis extends EventTarget {
    constructor() {
      super();
      const queue = [];
      let current = null;
      // `paused` is the state the speech service is in; `holding` is what the
      // page last asked for. The state follows the request asynchronously,
      // and the events are fired as it changes.
      let paused = false;
      let holding = false;
      let changing = false;

      const next = () => {
        if (current || holding || queue.length === 0) return;
        current = new Speaking(queue.shift(), (done) => {
          if (current === done) current = null;
          // The next utterance starts after the end handlers have run, as in
          // the standard; one that a handler queued waits its turn.
          setTimeout(next, 0);
        });
        current.run();
      };

      const followRequest = async () => {
        if (changing) return;
        changing = true;
        try {
          while (paused !== holding) {
            const wanted = holding;
            const speaking = current;
            if (speaking) {
              try {
                await speaking.setPaused(wanted);
              } catch (error) {
                // The sound ended meanwhile; the state still follows.
              }
            } else {
              await new Promise((resolve) => setTimeout(resolve, 0));
            }
            paused = wanted;
            if (speaking && !speaking.finished && speaking.started) {
              fireSpeechEvent(speaking.utterance, wanted ? 'pause' : 'resume', {
                elapsedTime: (performance.now() - speaking.startedAt) / 1000,
              });
            }
          }
        } finally {
          changing = false;
        }
        next();
      };

      Object.defineProperties(this, {
        speaking: { get: () => current !== null, enumerable: true },
        pending: { get: () => queue.length > 0, enumerable: true },
        paused: { get: () => paused, enumerable: true },
      });

      // Speaking needs no user gesture on purpose: the panel is an unattended
      // kiosk whose announcements start from timers.
      this.speak = (utterance) => {
        if (!(utterance instanceof SpeechSynthesisUtterance)) {
          throw new TypeError("Failed to execute 'speak' on 'SpeechSynthesis': parameter 1 is not of type 'SpeechSynthesisUtterance'.");
        }
        queue.push(utterance);
        setTimeout(next, 0);
      };

      // The sound stops at once; the events follow in a task of their own.
      this.cancel = () => {
        const dropped = queue.splice(0, queue.length);
        const interrupted = current;
        current = null;
        if (interrupted) interrupted.stop();
        if (!interrupted && dropped.length === 0) return;
        setTimeout(() => {
          if (interrupted) interrupted.report('interrupted');
          for (const utterance of dropped) fireSpeechEvent(utterance, 'error', { error: 'canceled' });
          next();
        }, 0);
      };

      this.pause = () => {
        if (holding) return;
        holding = true;
        followRequest();
      };

      this.resume = () => {
        if (!holding) return;
        holding = false;
        followRequest();
      };

      this.getVoices = () => [PANEL_VOICE];
      defineHandlerProperties(this, ['voiceschanged']);
    }
  }

  const speechSynthesis = new SpeechSynthesis();
  const replace = (name, value) => {
    Object.defineProperty(window, name, { value, configurable: true, writable: true });
  };
  replace('speechSynthesis', speechSynthesis);
  replace('SpeechSynthesis', SpeechSynthesis);
  replace('SpeechSynthesisUtterance', SpeechSynthesisUtterance);
  replace('SpeechSynthesisEvent', SpeechSynthesisEvent);
  replace('SpeechSynthesisErrorEvent', SpeechSynthesisErrorEvent);
  replace('SpeechSynthesisVoice', SpeechSynthesisVoice);

  // ---------------------------------------------------------------------------
  // Media from the page's own origin
  // ---------------------------------------------------------------------------

  const originalPlay = HTMLMediaElement.prototype.play;
  const originalPause = HTMLMediaElement.prototype.pause;
  // Element -> its sound in the shell while one plays: { playback, stopped }.
  const playing = new WeakMap();

  // The path of the element's source when it lies in the page's own origin,
  // else null. Compared by scheme and host, as a custom scheme has an opaque
  // origin.
  function ownOriginPath(element) {
    let source = element.getAttribute('src') !== null ? element.src : '';
    if (!source) {
      const child = element.querySelector('source[src]');
      source = child ? child.src : '';
    }
    if (!source) return null;
    let url;
    try {
      url = new URL(source, document.baseURI);
    } catch (error) {
      return null;
    }
    const sameOrigin = url.protocol === location.protocol && url.host === location.host;
    return sameOrigin ? decodeURIComponent(url.pathname) : null;
  }

  // As the standard has it: the promise resolves once the sound plays,
  // `playing` and `ended` fire on the element, and a sound that cannot be
  // played rejects the promise.
  function play() {
    const path = ownOriginPath(this);
    if (path === null) return originalPlay.call(this);
    const element = this;
    if (playing.has(element)) return Promise.resolve();
    const sound = { playback: null, stopped: false };
    playing.set(element, sound);
    element.dispatchEvent(new Event('play'));
    const over = () => playing.get(element) === sound && playing.delete(element);
    return shell.invoke('sound:play', { source: path }).then(
      (answer) => {
        if (sound.stopped) {
          shell.invoke('sound:stop', { playback: answer.playback }).catch(ignore);
          throw new DOMException('The play() request was interrupted by a call to pause().', 'AbortError');
        }
        sound.playback = answer.playback;
        element.dispatchEvent(new Event('playing'));
        shell.invoke('sound:wait', { playback: answer.playback }).then(
          () => {
            if (over()) element.dispatchEvent(new Event('ended'));
          },
          () => {
            if (over()) element.dispatchEvent(new Event('error'));
          },
        );
      },
      () => {
        over();
        throw new DOMException('The element has no supported sources.', 'NotSupportedError');
      },
    );
  }

  function pause() {
    const sound = playing.get(this);
    if (!sound) return originalPause.call(this);
    playing.delete(this);
    sound.stopped = true;
    if (sound.playback !== null) {
      shell.invoke('sound:stop', { playback: sound.playback }).catch(ignore);
    }
    this.dispatchEvent(new Event('pause'));
    return undefined;
  }

  for (const [name, value] of [['play', play], ['pause', pause]]) {
    Object.defineProperty(HTMLMediaElement.prototype, name, {
      value,
      configurable: true,
      writable: true,
    });
  }
})();
