// A recording stand-in for the web view's speech synthesis. The installer is self-contained (it
// uses nothing outside its own body), so a browser harness can run it as an init script:
//   page.addInitScript(`(${instalarFalaFalsa})(window)`)
//
// After installation, `window.__falaFalsa` holds:
//   faladas            every utterance given to speak(), in order (text, lang, rate as set)
//   instantes          the clock time of each speak() call
//   canceladas         how many times cancel() was called
//   terminar(i?)       reports the end of utterance i (default: the last one)
//   falhar(i?, erro?)  reports an error for utterance i instead
//   duracaoMs          when set to a number, every later utterance ends by itself that many
//                      milliseconds after speak() (on the window's own, possibly fake, clock)
// An utterance that is neither ended nor failed simply hangs, as a stuck engine would.
export function instalarFalaFalsa(window) {
  const registro = { faladas: [], instantes: [], canceladas: 0, duracaoMs: null };

  class SpeechSynthesisUtterance {
    constructor(text) {
      this.text = text === undefined ? '' : String(text);
      this.lang = '';
      this.rate = 1;
      this.pitch = 1;
      this.volume = 1;
      this.voice = null;
      this.onstart = null;
      this.onend = null;
      this.onerror = null;
    }
  }

  function disparar(indice, tipo, extra) {
    const fala = registro.faladas[indice === undefined ? registro.faladas.length - 1 : indice];
    if (!fala) throw new Error('nenhuma fala em ' + indice);
    const evento = Object.assign({ type: tipo, utterance: fala, charIndex: 0, elapsedTime: 0 }, extra);
    const tratador = fala['on' + tipo];
    if (typeof tratador === 'function') tratador.call(fala, evento);
  }

  registro.terminar = (indice) => disparar(indice, 'end');
  registro.falhar = (indice, erro) => disparar(indice, 'error', { error: erro || 'synthesis-failed' });

  window.SpeechSynthesisUtterance = SpeechSynthesisUtterance;
  Object.defineProperty(window, 'speechSynthesis', {
    configurable: true,
    value: {
      speaking: false,
      pending: false,
      paused: false,
      speak(fala) {
        registro.faladas.push(fala);
        registro.instantes.push(window.Date.now());
        if (typeof registro.duracaoMs === 'number') {
          const indice = registro.faladas.length - 1;
          window.setTimeout(() => disparar(indice, 'end'), registro.duracaoMs);
        }
      },
      cancel() {
        registro.canceladas += 1;
      },
      pause() {},
      resume() {},
      getVoices() {
        return [];
      },
    },
  });
  window.__falaFalsa = registro;
}
