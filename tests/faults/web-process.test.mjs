// The page's web process dies or freezes while a configured panel runs in the
// real shell under Xvfb: the shell's watchdog brings the page back from its
// own origin with its configuration (the start-up loads, polling, the waiting
// list on screen), and nothing of the day is announced again (the speech log
// the shell keeps for tests). Past three reloads within a minute the shell
// covers the screen with its calm notice and retries slowly, until the page
// stays up again.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { setTimeout as pause } from 'node:timers/promises';
import { after, before, describe, test } from 'node:test';
import {
  Desktop,
  artifactsDir,
  PANEL_USER,
  attendance,
  launchShell,
  noticeShare,
  redCards,
  signInAndStart,
  spokenSentences,
  startPanelService,
  stillAlive,
  theWebProcess,
  typeSignIn,
  waitFor,
  waitForSignInForm,
  webProcesses,
} from '../harness/index.mjs';

const MARIA = 'Maria da Silva';
const JOAO = 'João Pereira';

describe('the web process watchdog', () => {
  let service;
  let desktop;
  let shell;
  let speechLog;

  const launch = () => launchShell(desktop, { env: { VORLANE_SPEECH_LOG: speechLog } });
  const spokenOf = async (name) => (await spokenSentences(speechLog)).filter((s) => s.text.includes(name));

  // Waits until the page, loaded again after `since`, has sent its start-up
  // loads and polled; resolves with the seconds each took.
  async function pageBack(since, { startTimeoutMs }) {
    await waitFor(() => service.callsSince(since, (c) => c.tipo === 'UNIDADES').length, {
      timeoutMs: startTimeoutMs,
      what: 'the reloaded page to load the unit list',
    });
    const loaded = (service.callsSince(since, (c) => c.tipo === 'UNIDADES')[0].at - since) / 1000;
    await waitFor(() => service.callsSince(since, (c) => c.tipo === 'ATENDIMENTOS').length, {
      timeoutMs: 20000,
      what: 'the reloaded page to poll again',
    });
    const polled = (service.callsSince(since, (c) => c.tipo === 'ATENDIMENTOS')[0].at - since) / 1000;
    return { loaded, polled };
  }

  // The two waiting-list cards (Maria, called earlier, and João) are drawn
  // again: the list came back from the service with the configuration.
  async function listBack(what) {
    await waitFor(async () => redCards(await desktop.x11.screenshot()) === 2, {
      timeoutMs: 20000,
      what: `both waiting-list cards on screen ${what}`,
    }).catch(async (error) => {
      await desktop.x11.saveScreenshot(join(artifactsDir, `faults-web-process-${what}.png`));
      throw error;
    });
  }

  before(async () => {
    service = await startPanelService();
    desktop = await Desktop.start({ wm: true, keyring: true, audio: false });
    speechLog = desktop.path('speech.log');
    service.records = [attendance(501, MARIA, 'AGUARDANDO'), attendance(502, JOAO, 'AGUARDANDO')];
    shell = launch();
    await shell.waitForWindow();
    await signInAndStart(desktop, service.pollingFromNow(), { artifact: 'faults-web-process-sign-in' });

    // Maria is called once and the call is spoken (the strip is uploaded).
    service.records = [attendance(501, MARIA, 'EM ESCUTA INICIAL'), attendance(502, JOAO, 'AGUARDANDO')];
    await waitFor(async () => (await spokenOf(MARIA)).length === 1, {
      timeoutMs: 30000,
      what: "Maria's announcement in the speech log",
    });
    await waitFor(() => service.uploads().some((u) => u.dados?.[0]?.nome_paciente === MARIA), {
      timeoutMs: 20000,
      what: 'the strip upload with Maria',
    });
  });

  after(async () => {
    try {
      if (shell && !shell.handle.exitStatus) {
        assert.equal((await shell.close()).code, 0);
        assert.deepEqual(await shell.leftovers(), []);
      }
    } finally {
      await desktop?.stop();
      await service?.close();
    }
  });

  test('a killed web process is replaced at once and repeats no call', async () => {
    const victim = await theWebProcess(shell);
    const since = Date.now();
    process.kill(victim.pid, 'SIGKILL');

    // The aim is the page back within 5 s (about 2 s on a quiet machine);
    // the figure is printed, and the limit only guards against a hang, since
    // a loaded build machine can take longer.
    const back = await pageBack(since, { startTimeoutMs: 30000 });
    console.log('after SIGKILL (s):', JSON.stringify(back), back.loaded <= 5 ? 'within 5 s' : 'OVER 5 s');
    await listBack('after SIGKILL');
    // Several polls and announcement ticks after the reload: Maria, still in
    // a calling status, is not announced again, nor uploaded again.
    await waitFor(() => service.callsSince(since, (c) => c.tipo === 'ATENDIMENTOS').length >= 4, {
      timeoutMs: 30000,
      what: 'four polls of the reloaded page',
    });
    await pause(2000);
    assert.equal((await spokenOf(MARIA)).length, 1, 'Maria was announced again after the reload');
    assert.deepEqual(service.callsSince(since, (c) => c.acao === 'sincronizar'), []);
    await desktop.x11.saveScreenshot(join(artifactsDir, 'faults-web-process-after-kill.png'));
    assert.ok(noticeShare(await desktop.x11.screenshot()) < 0.5, 'a single crash shows no notice');
  });

  test('a frozen (stopped) web process is ended and replaced', async () => {
    const victim = await theWebProcess(shell);
    const since = Date.now();
    process.kill(victim.pid, 'SIGSTOP');
    try {
      const back = await pageBack(since, { startTimeoutMs: 40000 });
      console.log('after SIGSTOP (s):', JSON.stringify(back));
      assert.deepEqual(await stillAlive([victim.pid]), [], 'the frozen process was left behind');
    } finally {
      // Never leave a stopped process behind a failed test.
      try {
        process.kill(victim.pid, 'SIGKILL');
      } catch {
        // Already gone.
      }
    }
    await listBack('after SIGSTOP');
    await waitFor(() => service.callsSince(since, (c) => c.tipo === 'ATENDIMENTOS').length >= 3, {
      timeoutMs: 30000,
      what: 'three polls of the reloaded page',
    });
    await pause(2000);
    assert.equal((await spokenOf(MARIA)).length, 1, 'Maria was announced again after the reload');
    assert.equal((await webProcesses(shell)).length, 1);
  });

  test('a crash loop brings the calm notice, then the page once it stays up', async () => {
    // A fresh run of the shell (same profile, already configured), so the
    // reloads of the tests above do not count against this one's budget.
    assert.equal((await shell.close()).code, 0);
    assert.deepEqual(await shell.leftovers(), []);
    shell = launch();
    await shell.waitForWindow();
    const started = Date.now();
    await pageBack(started, { startTimeoutMs: 60000 });

    // Each kill waits until the replacement has loaded the page (a process
    // killed in its first milliseconds takes WebKit's launcher down with it,
    // which is not what this test is about); three are reloaded at once, the
    // fourth within the minute is not.
    let noticeAt = null;
    for (let kill = 1; kill <= 4; kill += 1) {
      const victim = await theWebProcess(shell);
      const since = Date.now();
      process.kill(victim.pid, 'SIGKILL');
      await waitFor(async () => (await stillAlive([victim.pid])).length === 0, { what: 'the killed process to go' });
      if (kill < 4) {
        await pageBack(since, { startTimeoutMs: 10000 });
        assert.ok(Date.now() - started < 60000, 'the kills took longer than the budget window');
      } else {
        noticeAt = since;
      }
    }
    const covered = await waitFor(
      async () => {
        const share = noticeShare(await desktop.x11.screenshot());
        return share > 0.95 ? share : null;
      },
      { timeoutMs: 10000, what: 'the notice to cover the screen' },
    );
    await desktop.x11.saveScreenshot(join(artifactsDir, 'faults-web-process-notice.png'));
    console.log('notice covers', covered, 'of the screen');
    // Behind the notice no web process is started again at once.
    await pause(5000);
    assert.deepEqual(await webProcesses(shell), [], 'the shell reloaded at once past its budget');

    // The slow retry brings the page back; once it has stayed up a while the
    // notice goes and the panel is seen again.
    const back = await pageBack(noticeAt, { startTimeoutMs: 60000 });
    await waitFor(async () => noticeShare(await desktop.x11.screenshot()) < 0.5, {
      timeoutMs: 60000,
      what: 'the notice to go once the page stays up',
    });
    console.log('after the notice (s):', JSON.stringify(back), 'notice gone after', (Date.now() - noticeAt) / 1000);
    await listBack('after the notice');
    assert.equal((await spokenOf(MARIA)).length, 1, 'Maria was announced again');
  });
});

describe('a message box of the sign-in', () => {
  test('waiting for the operator is not taken for a frozen page', async () => {
    const service = await startPanelService();
    const desktop = await Desktop.start({ wm: true, keyring: true, audio: false });
    const shell = launchShell(desktop);
    try {
      await shell.waitForWindow();
      service.loginError = 'Usuário ou senha inválidos';
      const since = Date.now();
      const fields = await waitForSignInForm(desktop.x11);
      // On a busy machine xdotool now and then loses a key or a click, and no
      // sign-in is sent (or the page asks for both fields in a message box of
      // its own, which Return closes); the operator then types again.
      for (let attempt = 1; ; attempt += 1) {
        for (const field of fields) {
          await desktop.x11.click(field.x, field.y);
          await desktop.x11.key('ctrl+a', 'BackSpace');
        }
        await typeSignIn(desktop.x11, fields, PANEL_USER, 'senha-errada', { delayMs: 80 });
        try {
          await waitFor(() => service.callsSince(since, (c) => c.acao === 'login_painel').length, {
            timeoutMs: 15000,
            what: 'the sign-in request',
          });
          break;
        } catch (error) {
          if (attempt >= 3) throw error;
          await desktop.x11.key('Return');
          await pause(1000);
        }
      }
      const page = await theWebProcess(shell);
      // The page's script waits in the message box, well past the limit
      // after which a page that does not answer counts as frozen.
      await pause(20000);
      await desktop.x11.saveScreenshot(join(artifactsDir, 'faults-web-process-message-box.png'));
      assert.deepEqual(
        (await webProcesses(shell)).map((p) => p.pid),
        [page.pid],
        'the web process was replaced while the message box was open',
      );
      assert.equal((await shell.close()).code, 0);
    } finally {
      await shell.kill();
      await desktop.stop();
      await service.close();
    }
  });
});
