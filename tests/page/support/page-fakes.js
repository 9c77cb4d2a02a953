// What the desktop shell and the machine give the page, replaced for a plain
// browser. The function below runs inside the page before any of its scripts
// (Playwright's init script), so it must not close over anything in Node.
//
// - `window.__VORLANE__`: the shell's command bridge, holding the stored
//   password in memory and recording every command in `__shellFake.calls`.
// - `speechSynthesis`: a recording fake. Chromium's own engine has no
//   Brazilian voice here and would make end events depend on real audio; the
//   fake records each utterance in `__speechFake.spoken`, and a test ends the
//   oldest one with `__speechFake.finish()`.
// - `HTMLMediaElement.prototype.play`: records the chime in `__chimes` and
//   succeeds, whatever the file.
export function pageFakes({ password }) {
  const shell = { password, calls: [] };
  window.__shellFake = shell;
  window.__VORLANE__ = {
    invoke(command, args) {
      shell.calls.push({ command, args: args ?? null });
      if (command === 'ler_senha') return Promise.resolve(shell.password);
      if (command === 'salvar_senha') {
        shell.password = String(args?.senha ?? '');
        return Promise.resolve(null);
      }
      if (command === 'greet') return Promise.resolve(`Olá, ${args?.name ?? ''}!`);
      return Promise.reject(`unknown command ${command}`);
    },
  };

  const speech = { spoken: [], speaking: [] };
  speech.finish = () => {
    const utterance = speech.speaking.shift();
    if (utterance) utterance.dispatchEvent(new Event('end'));
    return Boolean(utterance);
  };
  window.__speechFake = speech;
  const synth = {
    speak(utterance) {
      speech.spoken.push({ text: utterance.text, lang: utterance.lang, rate: utterance.rate });
      speech.speaking.push(utterance);
    },
    cancel() {
      speech.speaking = [];
    },
    pause() {},
    resume() {},
    getVoices: () => [],
    get speaking() {
      return speech.speaking.length > 0;
    },
    pending: false,
    paused: false,
    onvoiceschanged: null,
    addEventListener() {},
    removeEventListener() {},
  };
  Object.defineProperty(window, 'speechSynthesis', { configurable: true, get: () => synth });

  window.__chimes = [];
  HTMLMediaElement.prototype.play = function play() {
    window.__chimes.push(this.getAttribute('src'));
    return Promise.resolve();
  };
}
