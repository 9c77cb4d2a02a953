// The keyring daemon dies (or hangs) while the real shell runs under Xvfb:
// the page's `ler_senha` answers "" within the store's time limit, the panel
// keeps polling and announcing, the call strip uploads ("sincronizar") are
// skipped while no password can be read, and they resume, with the password
// stored at sign-in, once a keyring daemon is back. The session bus here
// starts nothing on demand, so a killed daemon stays gone until the test
// starts a new one on the same keyring files.
import assert from 'node:assert/strict';
import { setTimeout as pause } from 'node:timers/promises';
import { after, before, describe, test } from 'node:test';
import {
  Desktop,
  attendance,
  launchShell,
  signInAndStart,
  spokenSentences,
  startFixtureShell,
  startPanelService,
  waitFor,
} from '../harness/index.mjs';

// The credential store's own limit on a keyring call (SecretCredentialStore).
const STORE_LIMIT_MS = 5000;

const MARIA = 'Maria da Silva';
const JOAO = 'João Pereira';
const ANA = 'Ana Souza';

describe('a lost keyring', () => {
  let service;
  let desktop;
  let speechLog;
  // The name and password the operator signed in with (the keyring holds the password).
  let signedIn;

  before(async () => {
    service = await startPanelService();
    desktop = await Desktop.start({ wm: true, keyring: true, audio: false, activation: false });
    speechLog = desktop.path('speech.log');
  });

  after(async () => {
    await desktop?.stop();
    await service?.close();
  });

  async function killKeyring(signal = 'SIGKILL') {
    await desktop.keyring.stop(signal);
    await waitFor(async () => !(await desktop.busNameHasOwner('org.freedesktop.secrets')), {
      what: 'the keyring to leave the bus',
    });
  }

  const spoken = async (name) => (await spokenSentences(speechLog)).some((s) => s.text.includes(name));
  const uploadOf = (name) => service.uploads().find((u) => u.dados?.[0]?.nome_paciente === name);
  const call = (...names) => {
    const waiting = new Set([MARIA, JOAO, ANA].filter((n) => !names.includes(n)));
    service.records = [
      attendance(501, MARIA, waiting.has(MARIA) ? 'AGUARDANDO' : 'EM ESCUTA INICIAL'),
      attendance(502, JOAO, waiting.has(JOAO) ? 'AGUARDANDO' : 'EM ESCUTA INICIAL'),
      attendance(503, ANA, waiting.has(ANA) ? 'AGUARDANDO' : 'EM ESCUTA INICIAL'),
    ];
  };

  test('the panel runs on without uploads, and uploads resume once a keyring is back', async () => {
    call();
    const shell = launchShell(desktop, { env: { VORLANE_SPEECH_LOG: speechLog } });
    try {
      await shell.waitForWindow();
      await signInAndStart(desktop, service.pollingFromNow(), { artifact: 'faults-keyring-sign-in' });

      call(MARIA);
      const first = await waitFor(() => uploadOf(MARIA), { timeoutMs: 30000, what: "the upload of Maria's call" });
      // What xdotool typed is what was signed in with, and what the keyring keeps.
      signedIn = service.signedIn;
      assert.ok(signedIn.pass, 'a password was signed in with');
      assert.deepEqual(first.auth.pass, signedIn.pass);

      await killKeyring();
      const killedAt = Date.now();
      call(MARIA, JOAO);
      await waitFor(() => spoken(JOAO), { timeoutMs: 30000, what: "João's announcement without a keyring" });
      // Well past the store's time limit for the password read of this call.
      await pause(STORE_LIMIT_MS + 3000);
      assert.equal(uploadOf(JOAO), undefined, 'an upload went out without a password');
      assert.equal(shell.handle.exitStatus, null, 'the shell ended');
      const pollsWithout = service.callsSince(killedAt, (c) => c.tipo === 'ATENDIMENTOS').length;
      assert.ok(pollsWithout >= 3, `the panel stopped polling (${pollsWithout} polls)`);

      await desktop.restartKeyring();
      call(MARIA, JOAO, ANA);
      const resumed = await waitFor(() => uploadOf(ANA), {
        timeoutMs: 30000,
        what: 'an upload once the keyring is back',
      });
      assert.deepEqual(resumed.auth, { slug: resumed.auth.slug, ...signedIn });
      // The strip is uploaded whole, the call made without a keyring included.
      assert.deepEqual(
        resumed.dados.map((c) => c.nome_paciente),
        [ANA, JOAO, MARIA],
      );
      assert.equal((await shell.close()).code, 0);
      assert.deepEqual(await shell.leftovers(), []);
    } finally {
      await shell.kill();
    }
  });

  test('ler_senha answers "" within the time limit when the keyring is gone or hangs', async () => {
    signedIn ??= service.signedIn;
    const fixture = await startFixtureShell(desktop);
    let stopped = null;
    const lerSenha = async () => {
      const outcome = await fixture.runner.evaluate(`
        const started = performance.now();
        const value = await window.__VORLANE__.invoke('ler_senha', {});
        return { value, ms: Math.round(performance.now() - started) };`);
      return outcome;
    };
    try {
      assert.equal((await lerSenha()).value, signedIn.pass);

      await killKeyring();
      const gone = await lerSenha();
      console.log('ler_senha without a keyring (ms):', gone.ms);
      assert.equal(gone.value, '');
      assert.ok(gone.ms < STORE_LIMIT_MS + 5000, `ler_senha took ${gone.ms} ms`);

      // A daemon that holds the bus name and never answers.
      await desktop.restartKeyring();
      assert.equal((await lerSenha()).value, signedIn.pass);
      process.kill(desktop.keyring.pid, 'SIGSTOP');
      let stuck;
      try {
        stuck = await lerSenha();
      } finally {
        process.kill(desktop.keyring.pid, 'SIGCONT');
      }
      console.log('ler_senha with a hung keyring (ms):', stuck.ms);
      assert.equal(stuck.value, '');
      assert.ok(stuck.ms >= STORE_LIMIT_MS - 500 && stuck.ms < STORE_LIMIT_MS + 5000, `took ${stuck.ms} ms`);
      // Once the daemon answers again, so does the store.
      assert.equal((await lerSenha()).value, signedIn.pass);
      stopped = await fixture.stop();
      assert.equal(stopped.code, 0);
    } finally {
      if (!stopped) await fixture.stop();
    }
  });
});
