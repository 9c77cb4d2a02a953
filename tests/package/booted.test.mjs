// The two Debian packages where a clinic runs them: on a Debian 12 system
// booted with systemd as PID 1 (systemd-nspawn), under their own units and
// sandbox, not merely with their units' command lines.
// - both .deb files install with apt, with nothing else left to fetch;
// - the service starts under its unit, stays active and answers a sign-in and
//   a panel's polls for a minute without a single restart, survives a
//   restart and stops;
// - systemd-analyze rates its sandbox 1.5 or lower;
// - the panel's user unit runs under a user's systemd on this test's X
//   display: the panel draws, and the unit brings it back after a SIGKILL;
// - purging both packages leaves none of their files and no enable link.
// The system is made once with mmdebstrap and kept (tests/package/
// debian-root.sh); each run boots it with a throw-away layer on top, so the
// kept system never changes. The container shares this machine's network, so
// the service answers on loopback here. Needs root, mmdebstrap and
// systemd-nspawn.
import assert from 'node:assert/strict';
import { copyFile, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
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

const UNIT = 'vorlane-service';
const DATABASE = '/var/lib/vorlane-service/vorlane-service.db';
const USER = 'recepcao';
const PASSWORD = 'senha-da-clinica-7';
const HEALTH_UNIT = 'UBS Vila Nova';
const PANEL_USER = 'painel';
const URL = `http://127.0.0.1:${SERVICE_PORT}/sincronizar/painel.php`;
const PATH = '/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin';

const haveTools = async () =>
  (await run('sh', ['-c', 'command -v systemd-nspawn && command -v mmdebstrap && command -v nsenter'])).code === 0;

const skip =
  process.getuid() !== 0 ? 'needs root to boot a container' : !(await haveTools()) && 'needs systemd-nspawn and mmdebstrap';

async function checked(command, args, options = {}) {
  const result = await run(command, args, { timeoutMs: 600000, ...options });
  assert.equal(result.code, 0, `${command} ${args.join(' ')} failed:\n${result.stdout}\n${result.stderr}`);
  return result;
}

const post = (body) =>
  fetch(URL, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Origin: 'vorlane://localhost' },
    body: JSON.stringify(body),
    signal: AbortSignal.timeout(10000),
  }).then((response) => response.json());

describe('Debian packages booted under systemd', { skip }, () => {
  let debs;
  let folder;
  let container;
  let init;
  let desktop;
  const timings = [];

  // A command inside the container, in all of its namespaces, with a clean
  // environment; `as` runs it as one of its users.
  const inside = (args, { as, env = {}, input, timeoutMs = 120000 } = {}) => {
    const environment = Object.entries({ PATH, LANG: 'C.UTF-8', ...env }).map(([name, value]) => `${name}=${value}`);
    const user = as ? ['runuser', '-u', as, '--'] : [];
    return run('nsenter', ['--target', String(init), '--all', '--', 'env', '-i', ...environment, ...user, ...args], {
      input,
      timeoutMs,
    });
  };
  const insideChecked = async (args, options) => {
    const result = await inside(args, options);
    assert.equal(result.code, 0, `${args.join(' ')} (inside) failed:\n${result.stdout}\n${result.stderr}`);
    return result;
  };
  const property = async (name, unit = UNIT) =>
    (await insideChecked(['systemctl', 'show', '--property', name, '--value', unit])).stdout.trim();
  const timed = async (what, action) => {
    const started = Date.now();
    const value = await action();
    timings.push(`${what}: ${((Date.now() - started) / 60000).toFixed(1)} min`);
    return value;
  };

  before(async () => {
    const fromBuild = process.env.VORLANE_PACKAGE_FROM_BUILD;
    const built = await timed('packages', () =>
      checked('bash', [join(repoRoot, 'scripts/package.sh'), ...(fromBuild ? ['--from-build', fromBuild] : [])], {
        env: { ...process.env, VORLANE_SERVICE_PORT: String(SERVICE_PORT) },
      }),
    );
    const paths = built.stdout.trim().split('\n').slice(-2);
    // Only these two files are handed to the container.
    folder = await mkdtemp(join(tmpdir(), 'vorlane-debs-'));
    debs = [];
    for (const path of paths) {
      await copyFile(path, join(folder, basename(path)));
      debs.push(`/debs/${basename(path)}`);
    }
    const root = (
      await timed('Debian system (made or kept)', () =>
        checked('bash', [join(repoRoot, 'tests/package/debian-root.sh'), ...paths], { timeoutMs: 45 * 60000 }),
      )
    ).stdout
      .trim()
      .split('\n')
      .at(-1);

    // The panel's display is this test's own Xvfb; X clients in the container
    // reach it through its abstract socket, since the network is shared.
    desktop = await Desktop.start({ wm: false, keyring: false });
    container = startProcess('systemd-nspawn', [
      '--quiet',
      '--boot',
      '--keep-unit',
      '--register=no',
      '--volatile=overlay',
      `--directory=${root}`,
      `--bind-ro=${folder}:/debs`,
      `--machine=vorlane-test-${process.pid}`,
    ]);
    // The container's PID 1 is systemd-nspawn's child.
    init = await waitFor(
      async () => {
        if (container.exitStatus) throw new Error(`systemd-nspawn ended:\n${container.stdout}${container.stderr}`);
        const found = await run('pgrep', ['-P', String(container.pid)]);
        return found.code === 0 ? Number(found.stdout.trim().split('\n')[0]) : null;
      },
      { timeoutMs: 60000, what: 'the container to start' },
    );
    await waitFor(
      async () => /^(running|degraded)$/m.test((await inside(['systemctl', 'is-system-running'])).stdout),
      { timeoutMs: 120000, intervalMs: 500, what: 'the container to finish booting' },
    );
  });

  after(async () => {
    if (init) await inside(['systemctl', 'poweroff'], { timeoutMs: 10000 });
    if (container) {
      await Promise.race([container.exited, new Promise((resolve) => setTimeout(resolve, 30000))]);
      await container.stop();
    }
    await desktop?.stop();
    if (folder) await rm(folder, { recursive: true, force: true });
    console.log(`package container timings: ${timings.join('; ')}`);
  });

  test('both packages install with apt, with nothing else to fetch', async () => {
    const installed = await timed('install', () =>
      insideChecked(['apt-get', 'install', '-y', '-q', ...debs], {
        env: { DEBIAN_FRONTEND: 'noninteractive' },
        timeoutMs: 600000,
      }),
    );
    assert.match(installed.stdout, /^0 upgraded, 2 newly installed, 0 to remove/m, installed.stdout);
    // Settings may hold a database password: only root reads them.
    assert.equal((await insideChecked(['stat', '-c', '%U %a', '/etc/default/vorlane-service'])).stdout.trim(), 'root 600');
  });

  test('the service runs under its unit and answers panels for a minute without a restart', async () => {
    await insideChecked([
      'sed',
      '-i',
      `s/^VORLANE_LISTEN=.*/VORLANE_LISTEN=127.0.0.1:${SERVICE_PORT}/`,
      '/etc/default/vorlane-service',
    ]);
    await insideChecked(['vorlane-service', 'add-account', '--db', DATABASE, '--user', USER], {
      as: 'vorlane-service',
      input: PASSWORD,
    });
    await insideChecked(['vorlane-service', 'add-unit', '--db', DATABASE, '--user', USER, '--unit', HEALTH_UNIT], {
      as: 'vorlane-service',
    });

    await insideChecked(['systemctl', 'start', UNIT]);
    const signIn = () =>
      waitFor(
        async () => {
          const answer = await post({ acao: 'login_painel', user: USER, pass: PASSWORD }).catch(() => null);
          return answer?.success ? answer : null;
        },
        { timeoutMs: 30000, intervalMs: 250, what: 'the service to answer a sign-in' },
      );
    const { slug } = await signIn();
    assert.match(slug, /\S/);

    // A panel's polls, every 2 s, for a minute.
    const until = Date.now() + 60000;
    let polls = 0;
    while (Date.now() < until) {
      const answer = await post({ acao: 'ler_dados_painel', slug, tipo: 'ATENDIMENTOS' });
      assert.equal(answer.success, true, JSON.stringify(answer));
      polls += 1;
      await new Promise((resolve) => setTimeout(resolve, 2000));
    }
    assert.ok(polls >= 20, `${polls} polls`);
    assert.equal(await property('ActiveState'), 'active');
    assert.equal(await property('NRestarts'), '0', (await inside(['journalctl', '-u', UNIT, '--no-pager'])).stdout);
    // The password checks ran in the sandbox too, their priority lowered
    // or refused softly, and nothing was killed for a system call.
    const journal = (await inside(['journalctl', '-u', UNIT, '--no-pager'])).stdout;
    assert.doesNotMatch(journal, /status=31\/SYS|Bad system call/);

    await insideChecked(['systemctl', 'restart', UNIT]);
    await signIn();
    assert.equal(await property('ActiveState'), 'active');
    await insideChecked(['systemctl', 'stop', UNIT]);
    assert.equal(await property('ActiveState'), 'inactive');
    assert.equal(await property('Result'), 'success');
  });

  test('systemd-analyze rates the sandbox 1.5 or lower', async () => {
    const rated = await inside(['systemd-analyze', 'security', '--no-pager', UNIT]);
    const level = /Overall exposure level for vorlane-service\.service: ([0-9.]+)/.exec(rated.stdout);
    assert.ok(level, rated.stdout + rated.stderr);
    assert.ok(Number(level[1]) <= 1.5, rated.stdout);
  });

  test("the panel's user unit draws on the display and comes back after SIGKILL", async () => {
    await insideChecked(['useradd', '--create-home', PANEL_USER]);
    const uid = (await insideChecked(['id', '-u', PANEL_USER])).stdout.trim();
    await insideChecked(['systemctl', 'start', `user@${uid}.service`]);
    const user = {
      as: PANEL_USER,
      env: { XDG_RUNTIME_DIR: `/run/user/${uid}`, DBUS_SESSION_BUS_ADDRESS: `unix:path=/run/user/${uid}/bus` },
    };
    await insideChecked(['systemctl', '--user', 'set-environment', `DISPLAY=${desktop.display}`], user);
    await insideChecked(['systemctl', '--user', 'start', 'vorlane.service'], user);
    await waitForSignInForm(desktop.x11);
    await desktop.x11.saveScreenshot(join(artifactsDir, 'package-booted-user-unit.png'));

    const mainPid = async () => {
      const shown = await inside(['systemctl', '--user', 'show', '--property', 'MainPID', '--value', 'vorlane.service'], user);
      const pid = Number(shown.stdout.trim());
      return pid > 0 ? pid : null;
    };
    const first = await mainPid();
    await insideChecked(['systemctl', '--user', 'kill', '--signal=SIGKILL', 'vorlane.service'], user);
    // The unit restarts after its pause, and the panel draws again.
    await waitFor(
      async () => {
        const pid = await mainPid();
        return pid && pid !== first;
      },
      { timeoutMs: 60000, intervalMs: 500, what: 'the user unit to come back' },
    );
    await waitFor(async () => (await inside(['pgrep', '-u', PANEL_USER, '-x', 'vorlane'])).code === 0, {
      timeoutMs: 30000,
      what: 'the panel to run again',
    });
    await waitForSignInForm(desktop.x11);
    await insideChecked(['systemctl', '--user', 'stop', 'vorlane.service'], user);
  });

  test('purging both packages leaves no file and no enable link', async () => {
    const files = [];
    for (const name of ['vorlane', 'vorlane-service']) {
      files.push(
        ...(await insideChecked(['dpkg-query', '-L', name])).stdout
          .split('\n')
          .filter((path) => path && !path.startsWith('/.')),
      );
    }
    // Enabled as an administrator would, for the machine and for every user.
    await insideChecked(['systemctl', 'enable', UNIT]);
    await insideChecked(['systemctl', '--global', 'enable', 'vorlane.service']);
    await insideChecked(['apt-get', 'purge', '-y', '-q', 'vorlane', 'vorlane-service'], {
      env: { DEBIAN_FRONTEND: 'noninteractive' },
      timeoutMs: 300000,
    });
    const leftover = await inside([
      'sh',
      '-c',
      'for f in "$@"; do [ -e "$f" ] && [ ! -d "$f" ] && echo "$f"; done; ' +
        'for d in /etc/default/vorlane-service /var/lib/vorlane-service /usr/libexec/vorlane; do [ -e "$d" ] && echo "$d"; done; ' +
        'find /etc/systemd -name "vorlane*" 2>/dev/null; true',
      'leftover',
      ...files,
    ]);
    assert.equal(leftover.stdout.trim(), '', 'left behind');
    // The system user stays, as Debian advises, so that its number never
    // passes to an unrelated account while files of it may remain.
    assert.equal((await inside(['getent', 'passwd', 'vorlane-service'])).code, 0);
  });
});
