// The README's main command, `bash scripts/run.sh`, on a machine without a
// display, stopped the way a user stops it: Ctrl+C in the terminal, that is
// SIGINT to its whole process group. Before that the demo is up (service,
// virtual display, bus, keyring, sound server, panel) and has taken its first
// screenshot; afterwards no process it started is left.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { SERVICE_PORT, descendants, repoRoot, stillAlive, waitFor } from '../harness/index.mjs';

let dataDir;
let demo;

after(async () => {
  if (demo && demo.exitCode === null) {
    try {
      process.kill(-demo.pid, 'SIGKILL');
    } catch {
      // Already gone.
    }
  }
  if (dataDir) await rm(dataDir, { recursive: true, force: true });
});

test('Ctrl+C stops everything the demo started', { timeout: 15 * 60 * 1000 }, async () => {
  dataDir = await mkdtemp(join(tmpdir(), 'vorlane-run-'));
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  Object.assign(env, {
    VORLANE_DATA_DIR: dataDir,
    VORLANE_SERVICE_LISTEN: `127.0.0.1:${SERVICE_PORT}`,
    VORLANE_DEMO_DISPLAY: `:${200 + (process.pid % 500)}`,
  });
  // A process group of its own, as a terminal gives the command it runs.
  demo = spawn('bash', [join(repoRoot, 'scripts/run.sh')], {
    env,
    cwd: repoRoot,
    detached: true,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  demo.stdout.on('data', (chunk) => (output += chunk));
  demo.stderr.on('data', (chunk) => (output += chunk));
  const ended = new Promise((resolve) => demo.on('exit', (code, signal) => resolve({ code, signal })));

  const shot = join(dataDir, 'screen.png');
  await waitFor(() => existsSync(shot), {
    timeoutMs: 12 * 60 * 1000,
    intervalMs: 500,
    what: 'the demo\'s first screenshot',
  }).catch((error) => {
    throw new Error(`${error.message}\n${output}`);
  });
  assert.doesNotMatch(output, /ALSA lib/, 'sound errors reach the terminal');
  const started = await descendants(demo.pid);
  const names = started.map((p) => p.name);
  for (const name of ['vorlane-service', 'Xvfb', 'dbus-daemon', 'pulseaudio', 'vorlane']) {
    assert.ok(names.includes(name), `${name} is not running: ${names.join(' ')}`);
  }

  process.kill(-demo.pid, 'SIGINT');
  await waitFor(() => demo.exitCode !== null || demo.signalCode !== null, {
    timeoutMs: 60000,
    what: 'the demo to end after Ctrl+C',
  });
  await ended;
  // A moment for the last helpers to notice their parents are gone.
  const left = await waitFor(async () => {
    const alive = await stillAlive(started.map((p) => p.pid));
    return alive.length === 0 ? [] : null;
  }, { timeoutMs: 15000, what: 'every process of the demo to end' }).catch(async () =>
    stillAlive(started.map((p) => p.pid)),
  );
  assert.deepEqual(left, [], `left running: ${JSON.stringify(left)}`);
});
