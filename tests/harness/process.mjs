// Child processes for the end-to-end tests: every process a test starts is
// tracked so that a failing test still leaves nothing running behind it.
import { spawn, execFile } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import { setTimeout as sleep } from 'node:timers/promises';

const tracked = new Set();

// Starts a long-running helper (display server, bus, keyring, the shell...).
// The returned object exposes the child, its collected output and `exited`,
// a promise of { code, signal } that never rejects.
export function startProcess(command, args, { env, cwd, stdin = 'ignore', extraFds = [] } = {}) {
  const child = spawn(command, args, {
    env,
    cwd,
    stdio: [stdin, 'pipe', 'pipe', ...extraFds],
  });
  const handle = {
    child,
    pid: child.pid,
    stdout: '',
    stderr: '',
    exitStatus: null,
  };
  child.stdout.on('data', (chunk) => (handle.stdout += chunk));
  child.stderr.on('data', (chunk) => (handle.stderr += chunk));
  handle.exited = new Promise((resolve) => {
    child.on('error', (error) => {
      handle.stderr += String(error);
      handle.exitStatus = { code: null, signal: null, error };
      tracked.delete(handle);
      resolve(handle.exitStatus);
    });
    child.on('exit', (code, signal) => {
      handle.exitStatus = { code, signal };
      tracked.delete(handle);
      resolve(handle.exitStatus);
    });
  });
  handle.stop = async (signal = 'SIGTERM') => {
    if (handle.exitStatus) return handle.exitStatus;
    try {
      child.kill(signal);
    } catch {
      // Already gone between the check and the kill.
    }
    const status = await Promise.race([handle.exited, sleep(5000).then(() => null)]);
    if (status) return status;
    try {
      child.kill('SIGKILL');
    } catch {
      // Already gone.
    }
    return handle.exited;
  };
  tracked.add(handle);
  return handle;
}

// Stops every helper still running, newest first (the shell before its bus
// and display). Registered once per test file by the desktop.
export async function stopAllProcesses() {
  for (const handle of [...tracked].reverse()) await handle.stop();
}

// Runs a short command to completion and returns its status and output.
export function run(command, args, { env, input, timeoutMs = 30000 } = {}) {
  return new Promise((resolve) => {
    const child = execFile(
      command,
      args,
      { env, timeout: timeoutMs, maxBuffer: 64 * 1024 * 1024, encoding: 'buffer' },
      (error, stdout, stderr) => {
        resolve({
          code: error ? (typeof error.code === 'number' ? error.code : -1) : 0,
          stdout: stdout.toString('utf8'),
          stdoutBytes: stdout,
          stderr: stderr.toString('utf8'),
        });
      },
    );
    if (input !== undefined) child.stdin.end(input);
  });
}

// Polls `probe` until it returns a truthy value, which is returned. This is a
// guard against hanging, not a timing assertion: the limit is generous and
// running out fails the test with `what` in the message.
export async function waitFor(probe, { timeoutMs = 30000, intervalMs = 100, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  let lastError;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (error) {
      lastError = error;
    }
    if (Date.now() > deadline) {
      const cause = lastError ? `: ${lastError.message}` : '';
      throw new Error(`timed out waiting for ${what}${cause}`);
    }
    await sleep(intervalMs);
  }
}

async function readStat(pid) {
  try {
    const stat = await readFile(`/proc/${pid}/stat`, 'utf8');
    // The command name is in parentheses and may hold blanks; fields follow it.
    const afterName = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
    return { pid, name, state: afterName[0], ppid: Number(afterName[1]) };
  } catch {
    return null;
  }
}

async function allProcesses() {
  const { readdir } = await import('node:fs/promises');
  const pids = (await readdir('/proc')).filter((entry) => /^\d+$/.test(entry)).map(Number);
  return (await Promise.all(pids.map(readStat))).filter(Boolean);
}

// Every live (non-zombie) descendant of `pid`, with its command name.
export async function descendants(pid) {
  const processes = await allProcesses();
  const found = [];
  let frontier = [pid];
  while (frontier.length) {
    const children = processes.filter((p) => frontier.includes(p.ppid));
    found.push(...children);
    frontier = children.map((p) => p.pid);
  }
  return found.filter((p) => p.state !== 'Z');
}

// The processes among `pids` that still exist and are not zombies.
export async function stillAlive(pids) {
  const stats = await Promise.all(pids.map(readStat));
  return stats.filter((s) => s && s.state !== 'Z');
}
