// The MSI under Wine (scripts/test-windows.sh): install per machine, the
// installed program starts (and stops with 101, no WebView2 runtime being
// here), a newer package upgrades in place keeping the panel's sign-in, and
// removal leaves no file of the program behind.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { readdir, readFile } from 'node:fs/promises';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Desktop, run } from '../harness/index.mjs';

const repo = join(dirname(fileURLToPath(import.meta.url)), '../..');
const build = process.env.VORLANE_WINDOWS_BUILD ?? join(repo, 'build-windows/x64');
const prefix = process.env.WINEPREFIX;
if (!prefix) throw new Error('run through scripts/test-windows.sh (WINEPREFIX)');

const desktop = await Desktop.start({ wm: false, keyring: false });
const env = { ...desktop.env, WINEPREFIX: prefix, WINEDEBUG: '-all', WINEDLLOVERRIDES: 'mscoree,mshtml=' };
after(async () => {
  await run('wineserver', ['-k'], { env });
  await desktop.stop();
});

const programDir = join(prefix, 'drive_c/Program Files/vorlane');
// Per machine on Windows; Wine places the per-machine Start menu in the
// installing user's profile.
const shortcuts = [
  'drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Painel de Chamadas.lnk',
  `drive_c/users/${process.env.USER ?? 'root'}/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Painel de Chamadas.lnk`,
].map((path) => join(prefix, path));
const hasShortcut = () => shortcuts.some((path) => existsSync(path));
const runtimeKey = 'HKLM\\SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}';

async function msi(version) {
  const result = await run('bash', [join(repo, 'scripts/package-windows.sh')], {
    env: { ...process.env, VORLANE_SKIP_BUILD: '1', VORLANE_MSI_VERSION: version },
    timeoutMs: 120000,
  });
  assert.equal(result.code, 0, result.stderr);
  return result.stdout.trim().split('\n').pop();
}

const msiexec = (...args) => run('wine', ['msiexec', ...args], { env, timeoutMs: 180000 });
const wine = (...args) => run('wine', args, { env, timeoutMs: 60000 });

async function installedVersions() {
  const { stdout } = await wine('reg', 'query', 'HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall', '/s');
  const blocks = stdout.split(/\r?\n\r?\n/).filter((block) => /DisplayName\s+REG_SZ\s+vorlane\b/.test(block));
  return blocks.map((block) => /DisplayVersion\s+REG_SZ\s+(\S+)/.exec(block)?.[1]);
}

test('the MSI: refused without the runtime, installs, starts, upgrades in place, uninstalls cleanly', async () => {
  const older = await msi('0.1.0');
  const newer = await msi('0.1.1');
  const toWindows = (path) => `Z:${path.replaceAll('/', '\\')}`;

  // No WebView2 runtime: the install stops and says what to install.
  const log = join(desktop.root, 'refused.log');
  const refused = await msiexec('/i', toWindows(older), '/qn', '/l*v', toWindows(log));
  assert.notEqual(refused.code, 0);
  // Wine's installer writes its log in the ANSI code page; the launch
  // condition is what stopped it (any return value but success).
  assert.match(await readFile(log, 'latin1'), /Action ended [^\n]*: LaunchConditions\. Return value [02-9]/);
  assert.ok(!existsSync(join(programDir, 'vorlane.exe')));

  // The runtime's registration as its installer leaves it (the runtime
  // itself cannot run here).
  assert.equal((await wine('reg', 'add', runtimeKey, '/v', 'pv', '/d', '131.0.2903.40', '/f', '/reg:32')).code, 0);

  const installed = await msiexec('/i', toWindows(older), '/qn', 'INSTALLLEVEL=1000');
  assert.equal(installed.code, 0, installed.stderr);
  assert.deepEqual((await readdir(programDir)).sort(), ['WebView2Loader.dll', 'vorlane.exe']);
  assert.ok(hasShortcut(), 'Start-menu entry');
  const autostart = await wine('reg', 'query', 'HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run', '/v', 'vorlane');
  assert.match(autostart.stdout, /vorlane\.exe/);
  assert.deepEqual(await installedVersions(), ['0.1.0']);

  // The installed program starts, and with no runtime stops as it should.
  const started = await wine(join(programDir, 'vorlane.exe'));
  assert.equal(started.code, 101);
  assert.match(started.stderr, /^Failed to setup app: /m);

  // The panel's sign-in lives in the Credential Manager and outlasts an upgrade.
  const probe = join(build, 'shell/tests/windows/vorlane_credential_probe.exe');
  assert.equal((await run('wine', [probe, 'save'], { env, input: 'senha-mantida' })).code, 0);

  const upgraded = await msiexec('/i', toWindows(newer), '/qn');
  assert.equal(upgraded.code, 0, upgraded.stderr);
  assert.deepEqual(await installedVersions(), ['0.1.1']);
  assert.deepEqual((await readdir(programDir)).sort(), ['WebView2Loader.dll', 'vorlane.exe']);
  assert.equal((await run('wine', [probe, 'load'], { env })).stdout, 'senha-mantida');

  const removed = await msiexec('/x', toWindows(newer), '/qn');
  assert.equal(removed.code, 0, removed.stderr);
  assert.ok(!existsSync(programDir), 'the program folder is gone');
  assert.ok(!hasShortcut(), 'the Start-menu entry is gone');
  assert.deepEqual(await installedVersions(), []);
  await run('wine', [probe, 'forget'], { env });
});
