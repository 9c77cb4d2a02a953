// The two Debian packages as a clinic's IT installs them, on this machine:
// - scripts/package.sh builds vorlane and vorlane-service (the panel built
//   for this checkout's loopback service) and lintian finds no error;
// - systemd-analyze verifies both units (systemd need not be running);
// - both install with apt-get; the service starts with the command line of
//   its unit file (settings from its environment file, as its user), and the
//   administration commands, run as that user, set up an account and a unit
//   in the installed database;
// - the account made that way signs in to the installed service;
// - the installed /usr/bin/vorlane runs under Xvfb through the kiosk session
//   script: the panel draws, screen blanking and power saving are off, and a
//   killed panel comes back;
// - purging both packages leaves none of their files or their database
//   behind; their system user stays, as Debian advises.
// Needs root (dpkg). Leaves the machine as it found it, even when it fails
// (the system user too, when this test made it).
// booted.test.mjs runs the same packages under systemd as PID 1.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  Desktop,
  SERVICE_PORT,
  artifactsDir,
  repoRoot,
  run,
  startProcess,
  waitFor,
  waitForSignInForm,
} from '../harness/index.mjs';

const PANEL = '/usr/bin/vorlane';
const SESSION = '/usr/libexec/vorlane/kiosk-session';
const SYSTEM_UNIT = '/lib/systemd/system/vorlane-service.service';
const USER_UNIT = '/usr/lib/systemd/user/vorlane.service';
const SETTINGS = '/etc/default/vorlane-service';
const DATABASE = '/var/lib/vorlane-service/vorlane-service.db';
// Another installation may hold dpkg's lock for a while.
const LOCK = ['-o', 'DPkg::Lock::Timeout=900'];
const USER = 'recepcao';
const PASSWORD = 'senha-da-clinica-7';

async function checked(command, args, options = {}) {
  const result = await run(command, args, { timeoutMs: 600000, ...options });
  assert.equal(result.code, 0, `${command} ${args.join(' ')} failed:\n${result.stdout}\n${result.stderr}`);
  return result;
}

// The unit's command line as systemd would run it: "${NAME}" is one word,
// "$NAME" is split at blanks (and disappears when empty).
export function unitCommandLine(unitText, settingsText) {
  const settings = {};
  for (const line of settingsText.split('\n')) {
    const match = /^([A-Z_][A-Z0-9_]*)=(.*)$/.exec(line.trim());
    if (match) settings[match[1]] = match[2].replace(/^"(.*)"$/, '$1');
  }
  const execStart = /^ExecStart=(.*)$/m.exec(unitText)[1];
  const words = [];
  for (const word of execStart.split(/\s+/).filter(Boolean)) {
    let match;
    if ((match = /^\$\{(\w+)\}$/.exec(word))) words.push(settings[match[1]] ?? '');
    else if ((match = /^\$(\w+)$/.exec(word))) words.push(...(settings[match[1]] ?? '').split(/\s+/).filter(Boolean));
    else words.push(word);
  }
  return { words, user: /^User=(.*)$/m.exec(unitText)[1] };
}

const installed = async (name) =>
  (await run('dpkg-query', ['-W', '-f=${Status}', name])).stdout.includes('install ok installed');

describe('Debian packages', { skip: process.getuid() !== 0 && 'needs root to install packages' }, () => {
  let debs;
  let files = [];
  let service;
  let desktop;
  let session;
  let userWasThere = false;

  const purge = async () => {
    if ((await installed('vorlane')) || (await installed('vorlane-service'))) {
      await run('apt-get', [...LOCK, 'purge', '-y', '-q', 'vorlane', 'vorlane-service'], { timeoutMs: 300000 });
    }
  };

  before(async () => {
    if ((await installed('vorlane')) || (await installed('vorlane-service'))) {
      throw new Error('vorlane or vorlane-service is installed on this machine already; not touching it');
    }
    userWasThere = (await run('getent', ['passwd', 'vorlane-service'])).code === 0;
  });

  after(async () => {
    await session?.stop();
    await service?.stop();
    await desktop?.stop();
    await purge();
    // Purging keeps the service's user; one this test made goes with it.
    if (!userWasThere && (await run('getent', ['passwd', 'vorlane-service'])).code === 0) {
      await run('deluser', ['--quiet', '--system', 'vorlane-service']);
    }
  });

  test('build with the project version, computed dependencies and no lintian error', async () => {
    // CI hands over the tree it has already built, so that the programs are not
    // compiled a third time; by hand the script builds a Release tree of its own.
    const fromBuild = process.env.VORLANE_PACKAGE_FROM_BUILD;
    const packageArgs = fromBuild ? ['--from-build', fromBuild] : [];
    const built = await checked('bash', [join(repoRoot, 'scripts/package.sh'), ...packageArgs], {
      env: { ...process.env, VORLANE_SERVICE_PORT: String(SERVICE_PORT) },
    });
    debs = built.stdout.trim().split('\n').slice(-2);
    const cmake = await readFile(join(repoRoot, 'CMakeLists.txt'), 'utf8');
    const version = /project\(vorlane VERSION ([0-9.]+)/.exec(cmake)[1];
    for (const [deb, name] of [[debs[0], 'vorlane'], [debs[1], 'vorlane-service']]) {
      const fields = (await checked('dpkg-deb', ['-f', deb, 'Package', 'Version', 'Depends'])).stdout;
      assert.match(fields, new RegExp(`^Package: ${name}$`, 'm'));
      assert.match(fields, new RegExp(`^Version: ${version.replaceAll('.', '\\.')}-`, 'm'));
      // Computed from the program's libraries, not listed by hand.
      assert.match(fields, /libc6 \(>= /);
    }
    const panelDepends = (await checked('dpkg-deb', ['-f', debs[0], 'Depends'])).stdout;
    assert.match(panelDepends, /libwebkit2gtk-4\.1-0 \(>= /);
  });

  test('systemd-analyze verifies both units', async () => {
    // The units name programs by their installed paths; verify them installed.
    await checked('apt-get', [...LOCK, 'install', '-y', '-q', ...debs], { timeoutMs: 600000 });
    for (const name of ['vorlane', 'vorlane-service']) {
      files.push(
        ...(await checked('dpkg-query', ['-L', name])).stdout
          .split('\n')
          .filter((path) => path && !path.startsWith('/.')),
      );
    }
    // A user manager needs a runtime folder, even only to verify a unit.
    const runtime = await mkdtemp(join(tmpdir(), 'vorlane-runtime-'));
    const env = { ...process.env, XDG_RUNTIME_DIR: runtime };
    for (const args of [['verify', SYSTEM_UNIT], ['--user', 'verify', USER_UNIT]]) {
      const result = await run('systemd-analyze', args, { env });
      assert.equal(result.code, 0, `systemd-analyze ${args.join(' ')}:\n${result.stdout}${result.stderr}`);
      // Only what it says about these units counts; other units of the
      // machine are not ours to judge.
      const ours = result.stderr.split('\n').filter((line) => /vorlane/.test(line));
      assert.deepEqual(ours, [], `systemd-analyze ${args.join(' ')} warns:\n${result.stderr}`);
    }
    await rm(runtime, { recursive: true, force: true });
  });

  test('the installed service runs as its unit says, and its commands manage its database', async () => {
    const unit = await readFile(SYSTEM_UNIT, 'utf8');
    const settings = (await readFile(SETTINGS, 'utf8')).replace(
      /^VORLANE_LISTEN=.*$/m,
      `VORLANE_LISTEN=127.0.0.1:${SERVICE_PORT}`,
    );
    const { words, user } = unitCommandLine(unit, settings);
    assert.equal(words[0], '/usr/bin/vorlane-service');
    assert.ok(words.includes(DATABASE));
    const asUser = (args, input) => checked('runuser', ['-u', user, '--', ...args], { input });
    await asUser(['vorlane-service', 'add-account', '--db', DATABASE, '--user', USER], PASSWORD);
    await asUser(['vorlane-service', 'add-unit', '--db', DATABASE, '--user', USER, '--unit', 'UBS Vila Nova']);
    service = startProcess('runuser', ['-u', user, '--', ...words]);
    await waitFor(() => service.stdout.includes('listening on'), {
      timeoutMs: 30000,
      what: `the service to listen (${service.stderr})`,
    });
    // The account made by the commands signs in, from the panel's origin.
    const answer = await fetch(`http://127.0.0.1:${SERVICE_PORT}/sincronizar/painel.php`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Origin: 'vorlane://localhost' },
      body: JSON.stringify({ acao: 'login_painel', user: USER, pass: PASSWORD }),
    }).then((response) => response.json());
    assert.equal(answer.success, true, JSON.stringify(answer));
    assert.match(answer.slug, /\S/);
    // The database belongs to the service's user and nobody else reads it.
    const owner = (await checked('stat', ['-c', '%U %a', '/var/lib/vorlane-service'])).stdout.trim();
    assert.equal(owner, `${user} 700`);
  });

  test('the kiosk session keeps the screen on and brings a killed panel back', async () => {
    desktop = await Desktop.start({ wm: false, keyring: true });
    const env = { ...desktop.env, VORLANE_LONGEST_PAUSE: '4' };
    // A screen saver that would blank within a minute, as X servers start.
    await checked('xset', ['s', '60', '60', 's', 'blank'], { env });
    session = startProcess(SESSION, [], { env });
    const x11 = desktop.x11;
    // The page drew its sign-in overlay: the panel runs.
    await waitForSignInForm(x11);
    await x11.saveScreenshot(join(artifactsDir, 'package-kiosk-session.png'));

    // The session applies its settings again while the panel runs, since an
    // X server left by its last client returns to its defaults.
    const screenOn = (text) =>
      /timeout:\s+0\s/.test(text) && /prefer blanking:\s+no/.test(text) && !/DPMS is Enabled/.test(text);
    let saver = '';
    await waitFor(async () => screenOn((saver = (await checked('xset', ['q'], { env })).stdout)), {
      timeoutMs: 60000,
      intervalMs: 1000,
      what: 'screen blanking and power saving to be off',
    }).catch((error) => {
      throw new Error(`${error.message}\n${saver}`);
    });

    const panelPid = async () => {
      const found = await run('pgrep', ['-x', '-P', String(session.pid), 'vorlane']);
      return found.code === 0 ? Number(found.stdout.trim().split('\n')[0]) : null;
    };
    const first = await waitFor(panelPid, { what: 'the panel process under the session' });
    process.kill(first, 'SIGKILL');
    const second = await waitFor(async () => {
      const pid = await panelPid();
      return pid && pid !== first ? pid : null;
    }, { timeoutMs: 30000, what: 'the panel to come back after a kill' });
    assert.notEqual(second, first);
    await x11.waitForWindowTitled('Painel de Chamadas', { pid: second });
    assert.match(session.stderr, /restarting it in 1 s/);

    // Ending the session ends the panel it runs.
    await session.stop();
    await waitFor(async () => (await run('kill', ['-0', String(second)])).code !== 0, {
      timeoutMs: 15000,
      what: 'the panel to end with its session',
    });
    await service.stop();
  });

  test('purging both packages leaves nothing behind', async () => {
    // A user with running processes cannot be removed.
    await service?.stop();
    await checked('apt-get', [...LOCK, 'purge', '-y', '-q', 'vorlane', 'vorlane-service'], { timeoutMs: 300000 });
    const left = [];
    for (const path of files) {
      const stat = await run('stat', ['-L', '-c', '%F', path]);
      if (stat.code === 0 && !stat.stdout.startsWith('directory')) left.push(path);
    }
    for (const path of [SETTINGS, '/var/lib/vorlane-service', PANEL, SESSION, '/usr/libexec/vorlane']) {
      if (existsSync(path)) left.push(path);
    }
    assert.deepEqual(left, []);
    // The system user stays, so that its number never passes to an unrelated
    // account while files of it may remain (a backup, a copied database).
    assert.equal((await run('getent', ['passwd', 'vorlane-service'])).code, 0, 'the user is gone');
  });
});
