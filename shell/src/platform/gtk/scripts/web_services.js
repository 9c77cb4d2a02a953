// Web services that the panel page takes from its web view but that this web
// view cannot give as they are:
//
// - Speech. WebKitGTK's own speech has English voices only, so a Brazilian
//   name would be read with English phonetics. `speechSynthesis` and
//   `SpeechSynthesisUtterance` are replaced by a standard-shaped version that
//   has the shell synthesise each utterance ("speech:synthesize", espeak-ng's
//   pt-BR voice) and plays the WAV it answers through an Audio element.
// - Media from the page's own origin. An <audio> element cannot load a URL of
//   the shell's custom scheme, so `play()` on such an element first fetches the
//   bytes and gives the element a blob URL of them.
//
// The shell adds this script at document start, after the bridge, to the main
// frame of its own origin only.
(() => {
  'use strict';
  const shell = window.__VORLANE__;
  if (!shell || typeof shell.invoke !== 'function' || window.__VORLANE_WEB_SERVICES__) return;
  Object.defineProperty(window, '__VORLANE_WEB_SERVICES__', { value: true });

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

  class SpeechSynthesisEvent extends Event {
    constructor(type, init) {
      super(type);
      const options = init || {};
      this.utterance = options.utterance || null;
      this.charIndex = options.charIndex || 0;
      this.charLength = options.charLength || 0;
      this.elapsedTime = options.elapsedTime || 0;
      this.name = options.name || '';
    }
  }

  class SpeechSynthesisErrorEvent extends SpeechSynthesisEvent {
    constructor(type, init) {
      super(type, init);
      this.error = (init && init.error) || '';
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

  function base64ToBytes(text) {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  // Playing time of a canonical PCM WAV (the shell's answer), in milliseconds,
  // or null when the header is not the expected one.
  function wavDurationMs(bytes) {
    if (bytes.length < 44) return null;
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const tag = (at) => String.fromCharCode(...bytes.subarray(at, at + 4));
    if (tag(0) !== 'RIFF' || tag(8) !== 'WAVE' || tag(36) !== 'data') return null;
    const bytesPerSecond = view.getUint32(28, true);
    if (bytesPerSecond === 0) return null;
    return (view.getUint32(40, true) / bytesPerSecond) * 1000;
  }

  // One utterance on its way from the queue to the speaker. Every path ends in
  // `finish`, exactly once.
  class Speaking {
    constructor(utterance, onFinished) {
      this.utterance = utterance;
      this.onFinished = onFinished;
      this.finished = false;
      this.started = false;
      this.startedAt = performance.now();
      this.audio = null;
      this.blobUrl = null;
      this.timer = null;
      this.durationMs = null;
    }

    async run() {
      const u = this.utterance;
      this.startedAt = performance.now();
      this.arm(SYNTHESIS_LIMIT_MS);
      let wav;
      try {
        const answer = await shell.invoke('speech:synthesize', {
          text: u.text,
          lang: String(u.lang || (u.voice && u.voice.lang) || PANEL_LANGUAGE),
          rate: numberOr(u.rate, 1),
          pitch: numberOr(u.pitch, 1),
          volume: numberOr(u.volume, 1),
        });
        wav = base64ToBytes(String(answer));
      } catch (error) {
        this.finish('synthesis-failed');
        return;
      }
      if (this.finished) return;
      this.durationMs = wavDurationMs(wav);
      if (this.durationMs === 0) {
        // Nothing to say (an empty text): start and end at once.
        this.markStarted();
        this.finish(null);
        return;
      }
      this.blobUrl = URL.createObjectURL(new Blob([wav], { type: 'audio/wav' }));
      const audio = new Audio();
      this.audio = audio;
      audio.addEventListener('playing', () => this.markStarted());
      audio.addEventListener('ended', () => this.finish(null));
      audio.addEventListener('error', () => this.finish('audio-hardware'));
      audio.src = this.blobUrl;
      this.armPlayback();
      try {
        await audio.play();
        this.markStarted();
      } catch (error) {
        this.finish('audio-hardware');
      }
    }

    // The playback limit: the audio's own length plus a margin for the sound
    // server to start, or a generous bound when the length is unknown.
    armPlayback() {
      const remaining = this.durationMs === null
        ? PLAYBACK_LIMIT_WITHOUT_LENGTH_MS
        : Math.max(0, this.durationMs - this.playedMs()) + PLAYBACK_MARGIN_MS;
      this.arm(remaining);
    }

    playedMs() {
      return this.audio ? numberOr(this.audio.currentTime, 0) * 1000 : 0;
    }

    arm(ms) {
      clearTimeout(this.timer);
      this.timer = setTimeout(() => this.finish(this.audio ? 'audio-hardware' : 'synthesis-failed'), ms);
    }

    markStarted() {
      if (this.started || this.finished) return;
      this.started = true;
      this.fire('start');
    }

    pause() {
      if (this.finished || !this.audio) return;
      clearTimeout(this.timer);
      this.audio.pause();
      this.fire('pause');
    }

    resume() {
      if (this.finished || !this.audio) return;
      this.armPlayback();
      this.audio.play().catch(() => this.finish('audio-hardware'));
      this.fire('resume');
    }

    // Ends the utterance: `error` is null for a normal end, else the Web
    // Speech error code.
    finish(error) {
      if (this.finished) return;
      this.finished = true;
      clearTimeout(this.timer);
      if (this.audio) {
        this.audio.pause();
        this.audio.removeAttribute('src');
        this.audio.load();
      }
      if (this.blobUrl) URL.revokeObjectURL(this.blobUrl);
      this.audio = null;
      this.blobUrl = null;
      if (error === null) {
        this.fire('end', { charIndex: this.utterance.text.length });
      } else {
        this.fire('error', { error });
      }
      this.onFinished(this);
    }

    fire(type, extra) {
      const init = Object.assign(
        {
          utterance: this.utterance,
          charIndex: 0,
          elapsedTime: (performance.now() - this.startedAt) / 1000,
          name: '',
        },
        extra,
      );
      const event = type === 'error'
        ? new SpeechSynthesisErrorEvent(type, init)
        : new SpeechSynthesisEvent(type, init);
      // A throwing handler is reported by dispatchEvent and stops nothing here.
      this.utterance.dispatchEvent(event);
    }
  }

  class SpeechSynthesis extends EventTarget {
    constructor() {
      super();
      const queue = [];
      let current = null;
      let paused = false;

      const next = () => {
        if (current || paused || queue.length === 0) return;
        current = new Speaking(queue.shift(), (done) => {
          if (current === done) current = null;
          // The next utterance starts after the end handlers have run, as in
          // the standard; one that a handler queued waits its turn.
          setTimeout(next, 0);
        });
        current.run();
      };

      Object.defineProperties(this, {
        speaking: { get: () => current !== null, enumerable: true },
        pending: { get: () => queue.length > 0, enumerable: true },
        paused: { get: () => paused, enumerable: true },
      });

      this.speak = (utterance) => {
        if (!(utterance instanceof SpeechSynthesisUtterance)) {
          throw new TypeError("Failed to execute 'speak' on 'SpeechSynthesis': parameter 1 is not of type 'SpeechSynthesisUtterance'.");
        }
        queue.push(utterance);
        setTimeout(next, 0);
      };

      this.cancel = () => {
        const dropped = queue.splice(0, queue.length);
        if (current) current.finish('interrupted');
        for (const utterance of dropped) {
          new Speaking(utterance, () => {}).finish('canceled');
        }
      };

      this.pause = () => {
        if (paused) return;
        paused = true;
        if (current) current.pause();
      };

      this.resume = () => {
        if (!paused) return;
        paused = false;
        if (current) current.resume();
        setTimeout(next, 0);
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
  // Source URL -> Promise of a blob URL with its bytes. Kept for the life of
  // the page, so the chime is fetched once however often it plays.
  const blobUrls = new Map();

  // The element's source when it lies in the page's own origin, else null.
  // Compared by scheme and host, as a custom scheme has an opaque origin.
  function ownOriginSource(element) {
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
    return sameOrigin ? url.href : null;
  }

  function blobUrlFor(source) {
    let promise = blobUrls.get(source);
    if (!promise) {
      promise = fetch(source).then(async (response) => {
        if (!response.ok) throw new Error(`HTTP ${response.status}`);
        // An untyped blob: WebKitGTK starts an "audio/mpeg" blob but never
        // plays it to the end, while it sniffs an untyped one correctly.
        return URL.createObjectURL(new Blob([await response.arrayBuffer()]));
      });
      // A failed fetch is not remembered: the next play() tries again.
      promise.catch(() => blobUrls.delete(source));
      blobUrls.set(source, promise);
    }
    return promise;
  }

  function play() {
    const source = ownOriginSource(this);
    if (!source) return originalPlay.call(this);
    return blobUrlFor(source).then(
      (blobUrl) => {
        // The page may have changed the source while the bytes were on
        // their way; then its new source is the one to play.
        if (ownOriginSource(this) === source) this.src = blobUrl;
        return originalPlay.call(this);
      },
      () => {
        throw new DOMException('The element has no supported sources.', 'NotSupportedError');
      },
    );
  }
  Object.defineProperty(HTMLMediaElement.prototype, 'play', {
    value: play,
    configurable: true,
    writable: true,
  });

  // The page's chime is played from a timer at the moment of a call. Giving
  // its element the blob URL as the page loads lets the web view load and
  // decode it ahead (as its `preload` asks), so the sound starts on time
  // instead of after a fetch and a decoder start-up.
  document.addEventListener('DOMContentLoaded', () => {
    for (const element of document.querySelectorAll('audio, video')) {
      if (element.preload === 'none') continue;
      const source = ownOriginSource(element);
      if (!source) continue;
      blobUrlFor(source).then(
        (blobUrl) => {
          if (ownOriginSource(element) === source) element.src = blobUrl;
        },
        () => {},
      );
    }
  });
})();
