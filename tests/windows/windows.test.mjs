// The Windows build under Wine (scripts/test-windows.sh): the real vorlane.exe
// with no WebView2 runtime, the Credential Manager store, and the real
// vorlane.exe on the stand-in WebView2Loader.dll (the test double built with
// the tests), window included. No WebView2 runtime can run here: what the
// double plays is what the real runtime is documented to do.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFile, mkdtemp, readFile, writeFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Desktop, run, waitFor, startProcess } from '../harness/index.mjs';

const repo = join(dirname(fileURLToPath(import.meta.url)), '../..');
const build = process.env.VORLANE_WINDOWS_BUILD ?? join(repo, 'build-windows/x64');
const shellDir = join(build, 'shell/src/platform/win32');
const testsDir = join(build, 'shell/tests/windows');
const origin = 'http://vorlane.localhost';
const TITLE = 'Painel de Chamadas';

if (!process.env.WINEPREFIX) throw new Error('run through scripts/test-windows.sh (WINEPREFIX)');

const desktop = await Desktop.start({ wm: false, keyring: false });
const wineEnv = {
  ...desktop.env,
  WINEPREFIX: process.env.WINEPREFIX,
  WINEDEBUG: '-all',
  WINEDLLOVERRIDES: 'mscoree,mshtml=',
};
after(async () => {
  await run('wineserver', ['-k'], { env: wineEnv });
  await desktop.stop();
});

// A folder with vorlane.exe and the loader of `loaderFrom` (or none).
async function installed(loaderFrom) {
  const dir = await mkdtemp(join(tmpdir(), 'vorlane-win-'));
  await copyFile(join(shellDir, 'vorlane.exe'), join(dir, 'vorlane.exe'));
  if (loaderFrom) await copyFile(loaderFrom, join(dir, 'WebView2Loader.dll'));
  return dir;
}

async function wineProcessesNamed(name) {
  const { stdout } = await run('pgrep', ['-f', name]);
  return stdout.split('\n').filter(Boolean);
}

function probe(operation, input) {
  return run('wine', [join(testsDir, 'vorlane_credential_probe.exe'), operation], {
    env: wineEnv,
    input: input ?? '',
    timeoutMs: 60000,
  });
}

test('with no WebView2 runtime, start-up fails with its message and status 101, leaving no process', async () => {
  for (const loader of [join(shellDir, 'WebView2Loader.dll'), null]) {
    const dir = await installed(loader);
    const started = Date.now();
    const result = await run('wine', [join(dir, 'vorlane.exe')], { env: wineEnv, timeoutMs: 60000 });
    const seconds = (Date.now() - started) / 1000;
    assert.equal(result.code, 101, `status with loader ${loader}: ${result.stderr}`);
    const lines = result.stderr.split('\n').filter((line) => line.startsWith('Failed to setup app: '));
    assert.equal(lines.length, 1, result.stderr);
    assert.ok(lines[0].length > 'Failed to setup app: '.length);
    if (!loader) assert.match(lines[0], /WebView2Loader\.dll/);
    // A bound the product promises loosely: a clear stop, not a hang.
    assert.ok(seconds < 30, `took ${seconds} s`);
    assert.deepEqual(await wineProcessesNamed(join(dir, 'vorlane.exe')), []);
    await rm(dir, { recursive: true, force: true });
  }
});

test('Credential Manager: save, read back in a new process, replace, nothing stored', async () => {
  const first = 'senha-de-teste-Ünïcode-1';
  const second = 'outra senha 2';
  assert.equal((await probe('forget')).code, 0);
  const empty = await probe('load');
  assert.equal(empty.code, 0);
  assert.equal(empty.stdout, '');

  const saved = await probe('save', first);
  assert.equal(saved.code, 0, saved.stderr);
  assert.equal((await probe('load')).stdout, first);

  assert.equal((await probe('save', second)).code, 0);
  const replaced = await probe('load');
  assert.equal(replaced.stdout, second);

  // The password is nowhere in the clear: not in what the probe logged, not
  // in the prefix's registry files where Wine keeps its credentials.
  for (const output of [saved.stderr, replaced.stderr]) assert.ok(!output.includes(second));
  for (const file of ['user.reg', 'system.reg', 'userdef.reg']) {
    const text = await readFile(join(process.env.WINEPREFIX, file), 'latin1').catch(() => '');
    assert.ok(!text.includes(second) && !text.includes(first), `password in ${file}`);
  }
  assert.equal((await probe('forget')).code, 0);
  assert.equal((await probe('load')).stdout, '');
});

test('on the stand-in runtime: the window, the served page, the commands and a failed page process', async () => {
  const dir = await installed(join(testsDir, 'double/WebView2Loader.dll'));
  const reportFile = join(dir, 'report.jsonl');
  const requests = [
    `${origin}/vendor/vue-2.7.16.js`,
    `${origin}/fonts/roboto-latin-400-normal.woff2`,
    `${origin}/icon_client.ico`,
    `${origin}/ding.mp3`,
    `${origin}/nao-existe.js`,
    'https://cdn.jsdelivr.net/npm/vue@2.7.16/dist/vue.min.js',
    'http://vorlane.localhost.evil.example/x.js',
  ];
  await writeFile(join(dir, 'requests.txt'), `${requests.join('\n')}\n`);
  const messages = [
    [origin + '/index.html', { id: 1, command: 'ler_senha', args: {} }],
    [origin + '/index.html', { id: 2, command: 'comando_inexistente', args: {} }],
    ['https://evil.example/', { id: 3, command: 'ler_senha', args: {} }],
    [origin + '/index.html', { id: 4, command: 'opener:open_url', args: { url: 'file:///C:/Windows/notepad.exe' } }],
  ];
  await writeFile(
    join(dir, 'messages.txt'),
    messages.map(([source, message]) => `${source}\t${JSON.stringify(message)}`).join('\n') + '\n',
  );
  assert.equal((await probe('save', 'senha-do-painel')).code, 0);

  const shell = startProcess('wine', [join(dir, 'vorlane.exe')], {
    env: {
      ...wineEnv,
      VORLANE_WEBVIEW2_DOUBLE_REPORT: reportFile,
      VORLANE_WEBVIEW2_DOUBLE_REQUESTS: join(dir, 'requests.txt'),
      VORLANE_WEBVIEW2_DOUBLE_MESSAGES: join(dir, 'messages.txt'),
    },
  });
  const x11 = desktop.x11;
  const id = await x11.waitForWindowTitled(TITLE, { timeoutMs: 90000 });

  // Full screen at the display's size, no frame, the icon.
  const full = await waitFor(async () => {
    const g = await x11.geometry(id);
    return g.width === desktop.width && g.height === desktop.height ? g : null;
  }, { what: 'the window to cover the screen' });
  assert.equal(full.x, 0);
  assert.equal(full.y, 0);
  const properties = await x11.properties(id);
  // Motif hints: flags, functions, decorations, ...; the decorations flag
  // (2) set and no decoration asked of the window manager.
  const [flags, , decorations] = (properties._MOTIF_WM_HINTS ?? '').split(',').map((v) => Number(v.trim()));
  assert.ok(flags & 2, `decorations hint present: ${properties._MOTIF_WM_HINTS}`);
  assert.equal(decorations, 0, 'no decorations');
  assert.ok(properties._NET_WM_ICON && properties._NET_WM_ICON.length > 100, 'an icon');

  // F11 leaves full screen for the configured 1280 x 720 and comes back.
  await run('xdotool', ['windowactivate', '--sync', id], { env: desktop.env });
  await x11.key('F11');
  await waitFor(async () => {
    const g = await x11.geometry(id);
    return g.width === 1280 && g.height === 720;
  }, { what: 'F11 to leave full screen' });
  await x11.key('F11');
  await waitFor(async () => {
    const g = await x11.geometry(id);
    return g.width === desktop.width && g.height === desktop.height;
  }, { what: 'F11 to come back to full screen' });

  const report = async () =>
    (await readFile(reportFile, 'utf8').catch(() => '')).split('\n').filter(Boolean).map((line) => JSON.parse(line));
  const events = await waitFor(async () => {
    const entries = await report();
    return entries.some((e) => e.event === 'scenario_done') && entries.filter((e) => e.event === 'navigate').length >= 2
      ? entries
      : null;
  }, { what: 'the double to play its scenario', timeoutMs: 60000 });

  await x11.closeWindow(id);
  const status = await waitFor(() => shell.exitStatus, { what: 'the shell to end', timeoutMs: 30000 });
  assert.equal(status.code, 0);

  // The environment: browser arguments, profile folder, target version.
  const environment = events.find((e) => e.event === 'environment');
  assert.equal(
    environment.browser_arguments,
    '--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required',
  );
  assert.match(environment.user_data_folder, /^C:\\users\\[^\\]+\\AppData\\Local\\com\.vorlane\.painel$/i);
  assert.match(environment.target_version, /^\d+\.\d+\.\d+\.\d+$/);
  assert.equal(events.find((e) => e.event === 'create_controller').parent_class, 'vorlane-main');

  // The settings the page relies on.
  const settings = Object.fromEntries(events.filter((e) => e.event === 'setting').map((e) => [e.name, e.value]));
  assert.deepEqual(
    { ...settings },
    {
      IsScriptEnabled: true,
      IsWebMessageEnabled: true,
      AreDevToolsEnabled: false,
      IsZoomControlEnabled: false,
      AreDefaultContextMenusEnabled: false,
      IsStatusBarEnabled: false,
      AreDefaultScriptDialogsEnabled: true,
    },
  );
  assert.ok(events.some((e) => e.event === 'visible' && e.value === true));
  assert.ok(events.some((e) => e.event === 'focus'));
  const bounds = events.filter((e) => e.event === 'bounds');
  assert.ok(bounds.some((b) => b.width === desktop.width && b.height === desktop.height), JSON.stringify(bounds));

  // The page scripts: the bridge first, then the URL opener's, each only in
  // the top document of the own origin.
  const scripts = events.filter((e) => e.event === 'script');
  assert.ok(scripts.length >= 2);
  assert.equal(scripts[0].bridge, true);
  assert.ok(scripts.every((s) => s.own_origin_only));

  // The resource filter and the first navigation.
  assert.deepEqual(
    events.filter((e) => e.event === 'filter').map((e) => [e.uri, e.context]),
    [[`${origin}/*`, 0]],
  );
  const navigations = events.filter((e) => e.event === 'navigate');
  assert.equal(navigations[0].uri, `${origin}/index.html`);

  // Each answer: bytes, status and headers.
  const resources = events.filter((e) => e.event === 'resource');
  const byUri = Object.fromEntries(resources.map((r) => [r.uri, r]));
  const stagedIndex = await readFile(join(build, 'shell/page-staging/index.html'));
  const expected = {
    [`${origin}/index.html`]: [stagedIndex, 'text/html'],
    [`${origin}/vendor/vue-2.7.16.js`]: [await readFile(join(repo, 'node_modules/vue/dist/vue.js')), 'text/javascript'],
    [`${origin}/fonts/roboto-latin-400-normal.woff2`]: [
      await readFile(join(repo, 'node_modules/@fontsource/roboto/files/roboto-latin-400-normal.woff2')),
      'font/woff2',
    ],
    [`${origin}/icon_client.ico`]: [await readFile(join(repo, 'src/icon_client.ico')), 'image/vnd.microsoft.icon'],
    [`${origin}/ding.mp3`]: [await readFile(join(repo, 'src/ding.mp3')), null],
    // An unknown path gets the page, as every unknown path of this set does.
    [`${origin}/nao-existe.js`]: [stagedIndex, 'text/html'],
  };
  for (const [uri, [bytes, type]] of Object.entries(expected)) {
    const answer = byUri[uri];
    assert.ok(answer?.intercepted, `${uri} intercepted`);
    assert.equal(answer.status, 200, uri);
    assert.equal(answer.reason, 'OK');
    const headers = answer.headers.split('\r\n');
    assert.equal(headers.length, 2, `${uri}: ${answer.headers}`);
    assert.equal(headers[0], `Access-Control-Allow-Origin: ${origin}`);
    if (type) assert.equal(headers[1], `Content-Type: ${type}`, uri);
    else assert.match(headers[1], /^Content-Type: /);
    assert.ok((await readFile(answer.body_file)).equals(bytes), `${uri}: bytes`);
  }
  for (const foreign of requests.slice(-2)) assert.equal(byUri[foreign].intercepted, false, foreign);

  // The commands: answered, refused, from a foreign document, out of scope.
  const replies = Object.fromEntries(events.filter((e) => e.event === 'reply').map((e) => [e.json.id, e.json]));
  assert.deepEqual(replies[1], { id: 1, ok: true, json: JSON.stringify('senha-do-painel') });
  assert.equal(replies[2].ok, false);
  assert.match(replies[2].error, /comando_inexistente/);
  assert.deepEqual(replies[3], { id: 3, ok: false, error: "calls are only accepted from the panel's own pages" });
  assert.equal(replies[4].ok, false);

  // The page's process failed: the watchdog loads the page again.
  const failedAt = events.findIndex((e) => e.event === 'process_failed');
  assert.ok(failedAt > 0);
  assert.ok(events.slice(failedAt).some((e) => e.event === 'navigate' && e.uri === `${origin}/index.html`));
  assert.equal((await probe('forget')).code, 0);
  await rm(dir, { recursive: true, force: true });
});
