// The page-to-shell bridge in the real shell (the fixture build) under Xvfb
// with openbox: commands, refusals, built-in operations, the URL opener with
// link interception, the navigation policy, and the password store on a real
// gnome-keyring.
import assert from 'node:assert/strict';
import { mkdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  Desktop,
  installUrlRecorder,
  repoRoot,
  run,
  startFixtureShell,
  startPageRunner,
  startPageServer,
  waitFor,
} from '../harness/index.mjs';

describe('bridge in the real shell', () => {
  let desktop;
  let fixture;
  let recorder;

  // The page runner outlives the shell restarts below, so it is closed here:
  // a server left listening would keep this test file from ever ending.
  let runner;

  before(async () => {
    desktop = await Desktop.start({ wm: true, keyring: true });
    recorder = await installUrlRecorder(desktop);
    runner = await startPageRunner();
    fixture = await startFixtureShell(desktop, { runner });
  });

  after(async () => {
    await fixture?.stop();
    await runner?.close();
    await desktop?.stop();
  });

  const page = (code) => fixture.runner.evaluate(code);
  // Resolves with what the page's promise resolved with; undefined (a
  // command that answers nothing) is told apart from null on the way.
  const invoke = async (command, args) => {
    const outcome = await page(`
      const value = await window.__VORLANE__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)});
      return value === undefined ? { nothing: true } : { value };`);
    return outcome.nothing ? undefined : outcome.value;
  };
  const rejectionOf = (command, args) =>
    page(`
      try {
        await window.__VORLANE__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)});
        return { resolved: true };
      } catch (error) {
        return { rejected: typeof error === 'string' ? error : String(error) };
      }`);

  test('greet makes the round trip from the page to the shell and back', async () => {
    const reply = await invoke('greet', { name: 'Ana' });
    assert.match(reply, /^Hello, Ana! \S/);
    assert.match(await invoke('greet', { name: '' }), /^Hello, ! \S/);
    const { rejected } = await rejectionOf('greet', { name: 42 });
    assert.match(rejected, /^invalid args `name` for command `greet`: /);
    assert.deepEqual(await rejectionOf('painel_secreto', {}), {
      rejected: 'Command painel_secreto not found',
    });
  });

  test('operations outside the grant are refused by the ACL', async () => {
    for (const name of ['window:set_fullscreen', 'opener:open_path', 'window:close']) {
      assert.deepEqual(await rejectionOf(name, { path: '/etc/hostname' }), {
        rejected: `Command ${name} not allowed by ACL`,
      });
    }
    // The page API object of the opener refuses its third operation the same way.
    assert.deepEqual(
      await page(`
        try { await window.__VORLANE__.opener.openPath('/etc/hostname'); return 'opened'; }
        catch (error) { return String(error); }`),
      'Command opener:open_path not allowed by ACL',
    );
  });

  test('granted built-in operations answer from the real window and the system', async () => {
    assert.equal(await invoke('window:title', {}), 'Painel de Chamadas');
    assert.equal(await invoke('window:is_fullscreen', {}), true);
    assert.equal(await invoke('window:is_decorated', {}), false);
    assert.equal(await invoke('window:is_visible', {}), true);
    assert.deepEqual(await invoke('window:inner_size', {}), {
      width: desktop.width,
      height: desktop.height,
    });
    assert.deepEqual(await invoke('window:get_all_windows', {}), ['main']);
    const monitors = await invoke('window:available_monitors', {});
    assert.equal(monitors.length, 1);
    assert.deepEqual(monitors[0].size, { width: desktop.width, height: desktop.height });
    assert.equal(await invoke('app:name', {}), 'vorlane');
    assert.equal(await invoke('app:version', {}), '0.1.0');
    assert.equal(await invoke('app:identifier', {}), 'com.vorlane.painel');
    assert.equal(await invoke('path:join', { paths: ['/srv', 'painel', '../dados', 'a.txt'] }), '/srv/dados/a.txt');
    assert.equal(await invoke('path:extname', { path: '/tmp/ding.mp3' }), 'mp3');
    assert.equal(await invoke('path:is_absolute', { path: 'relativo/x' }), false);
    assert.equal(await invoke('webview:internal_toggle_devtools', {}), undefined);
    const { rejected: menu } = await rejectionOf('menu:new', {});
    assert.match(menu, /no menu/);
    const { rejected: tray } = await rejectionOf('tray:new', {});
    assert.match(tray, /no tray/);
  });

  test('speech:synthesize keeps the native voice’s sound in the shell; without sound it cannot play', async () => {
    const sound = await invoke('speech:synthesize', { text: 'Atenção paciente', lang: 'pt-BR', rate: 1.1 });
    assert.equal(typeof sound.sound, 'number');
    assert.ok(sound.duration > 0.5 && sound.duration < 5, `a sound of ${sound.duration} s`);
    // This desktop has no sound server: the shell says so instead of playing.
    const { rejected } = await rejectionOf('sound:play', { sound: sound.sound });
    assert.match(rejected, /audio output/);
    const { rejected: gone } = await rejectionOf('sound:play', { sound: sound.sound });
    assert.match(gone, /no such sound/);
    const { rejected: missing } = await rejectionOf('sound:play', { source: '/nao-existe.mp3' });
    assert.match(missing, /no such sound/);
  });

  test('images are decoded and read back through resource ids', async () => {
    const rid = await invoke('image:new', { rgba: [255, 0, 0, 255, 0, 0, 255, 128], width: 2, height: 1 });
    assert.deepEqual(await invoke('image:size', { rid }), { width: 2, height: 1 });
    assert.deepEqual(await invoke('image:rgba', { rid }), [255, 0, 0, 255, 0, 0, 255, 128]);
    assert.equal(await invoke('resources:close', { rid }), undefined);
    const { rejected } = await rejectionOf('image:size', { rid });
    assert.match(rejected, /no image/);
  });

  test('image:from_path reads image files, and refuses devices and pipes instead of hanging', async () => {
    const rid = await invoke('image:from_path', { path: join(repoRoot, 'shell/icons/32x32.png') });
    assert.deepEqual(await invoke('image:size', { rid }), { width: 32, height: 32 });
    // /dev/zero never ends and a FIFO nobody writes never answers: read on
    // the window's thread, either would freeze the panel.
    const fifo = join(tmpdir(), `vorlane-image-fifo-${process.pid}`);
    await run('mkfifo', [fifo]);
    try {
      for (const path of ['/dev/zero', fifo, '/']) {
        const { rejected } = await rejectionOf('image:from_path', { path });
        assert.match(rejected, /not a regular file/, path);
      }
    } finally {
      await rm(fifo, { force: true });
    }
    assert.deepEqual(await invoke('image:size', { rid }), { width: 32, height: 32 });
  });

  test('events emitted from the page reach the page listeners through the shell', async () => {
    const received = await page(`
      const got = [];
      const stop = await window.__VORLANE__.listen('chamada', (event) => got.push(event.payload));
      await window.__VORLANE__.emit('chamada', { nome: 'Maria' });
      await window.__VORLANE__.emit('outro', 1);
      for (let i = 0; i < 50 && got.length === 0; i++) await new Promise((r) => setTimeout(r, 20));
      await stop();
      await window.__VORLANE__.emit('chamada', { nome: 'depois' });
      await new Promise((r) => setTimeout(r, 100));
      return got;`);
    assert.deepEqual(received, [{ nome: 'Maria' }]);
  });

  test('a click on a target="_blank" https link goes to the desktop opener; the page stays', async () => {
    const rect = await page(`
      const r = document.getElementById('blank-link').getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };`);
    await desktop.x11.click(Math.round(rect.x), Math.round(rect.y));
    const urls = await waitFor(async () => {
      const opened = await recorder.urls();
      return opened.length ? opened : null;
    }, { what: 'the desktop default handler to receive the URL' });
    assert.deepEqual(urls, ['https://example.org/painel?x=1']);
    assert.equal(await page('return location.href'), 'vorlane://localhost/index.html');
  });

  test('revealing a file without a file manager on the bus opens its folder', async () => {
    const folder = desktop.path('relatorios');
    await mkdir(folder, { recursive: true });
    await writeFile(join(folder, 'dia.txt'), 'x');
    assert.equal(
      await page(`return await window.__VORLANE__.opener.revealItemInDir(${JSON.stringify(join(folder, 'dia.txt'))}) ?? 'nothing'`),
      'nothing',
    );
    const opened = await waitFor(async () => (await recorder.urls()).find((url) => url.includes('relatorios')), {
      what: 'the folder to be opened',
    });
    // GIO hands a local folder to the handler as a plain path.
    assert.equal(opened, folder);
  });

  test('the opener refuses URLs outside its scope', async () => {
    const { rejected } = await rejectionOf('opener:open_url', { url: 'file:///etc/passwd' });
    assert.match(rejected, /file:\/\/\/etc\/passwd/);
  });

  test('a click on a file: link is left to the web view, which keeps the page', async () => {
    const before = (await recorder.urls()).length;
    const rect = await page(`
      window.__fileClick = null;
      const link = document.getElementById('file-link');
      window.addEventListener('click', (event) => { window.__fileClick = { prevented: event.defaultPrevented }; }, { once: true });
      const r = link.getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };`);
    await desktop.x11.click(Math.round(rect.x), Math.round(rect.y));
    const click = await waitFor(() => page('return window.__fileClick'), { what: 'the click on the file link' });
    // Link interception did not cancel the click: the web view decided, and
    // the navigation policy keeps the panel on its own page.
    assert.deepEqual(click, { prevented: false });
    await sleep(500);
    assert.equal(await page('return location.href'), 'vorlane://localhost/index.html');
    assert.equal((await recorder.urls()).length, before);
  });

  test('a foreign page can neither replace the panel nor run in a frame to reach the bridge', async () => {
    const foreign = await startPageServer({
      '/foreign.html': `<!DOCTYPE html><script>
        const report = (data) => fetch(${JSON.stringify(fixture.runner.url)} + '/report', {
          method: 'POST', headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ name: 'foreign', ...data }) });
        let bridge = 'none';
        try { bridge = typeof window.__VORLANE__; } catch (e) { bridge = 'error'; }
        let handlers = 'none';
        try { handlers = typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vorlane); } catch (e) { handlers = 'error'; }
        report({ bridge, handlers });
      </script>`,
    });
    try {
      const frame = await page(`
        const frame = document.createElement('iframe');
        frame.src = ${JSON.stringify(`${foreign.origin}/foreign.html`)};
        const loaded = new Promise((resolve) => frame.addEventListener('load', resolve, { once: true }));
        document.body.appendChild(frame);
        await Promise.race([loaded, new Promise((r) => setTimeout(r, 3000))]);
        let href;
        try { href = frame.contentWindow.location.href; } catch (error) { href = 'cross-origin'; }
        frame.remove();
        return href;`);
      assert.notEqual(frame, 'cross-origin', 'the foreign frame was loaded');
      await page(`setTimeout(() => { location.href = ${JSON.stringify(`${foreign.origin}/foreign.html`)}; }, 0);`);
      await sleep(1000);
      assert.equal(await page('return location.href'), 'vorlane://localhost/index.html');
      assert.equal(foreign.requests.length, 0, 'the foreign server was never asked for its page');
      assert.equal(fixture.runner.reports.filter((r) => r.name === 'foreign').length, 0);
    } finally {
      await foreign.close();
    }
  });

  test('the page comes back by itself when its web process dies', async () => {
    const loads = () => fixture.runner.reports.filter((r) => r.name === 'loaded').length;
    const before = loads();
    const alive = (pid) => {
      try {
        process.kill(pid, 0);
        return true;
      } catch {
        return false;
      }
    };
    const [webProcess] =
      [...fixture.shell.seen].find(([pid, name]) => name.startsWith('WebKitWebProces') && alive(pid)) ?? [];
    assert.ok(webProcess, 'no web process found');
    process.kill(webProcess, 'SIGKILL');
    await waitFor(() => loads() > before, { what: 'the page to load again' });
    assert.match(await invoke('greet', { name: 'de novo' }), /^Hello, de novo! /);
  });

  test('salvar_senha and ler_senha keep the password in the keyring across restarts', async () => {
    assert.equal(await invoke('ler_senha', {}), '');
    assert.equal(await invoke('salvar_senha', { senha: 'primeira-Senha' }), undefined);
    assert.equal(await invoke('salvar_senha', { senha: 'çãé senha 2' }), undefined);
    assert.equal(await invoke('ler_senha', {}), 'çãé senha 2');

    assert.equal((await fixture.shell.close()).code, 0);
    await desktop.restartKeyring();
    fixture = await startFixtureShell(desktop, { runner });
    assert.equal(await invoke('ler_senha', {}), 'çãé senha 2');
    // The password is nowhere in the page's storage.
    assert.equal(await page('return JSON.stringify(localStorage).includes("senha 2")'), false);
  });
});
