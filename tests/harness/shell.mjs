// Starting and stopping the real shell executable on a test desktop, watching
// the WebKit helper processes it starts so a test can prove none outlives it.
import { existsSync } from 'node:fs';
import { mkdir, writeFile, readFile } from 'node:fs/promises';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { descendants, stillAlive, waitFor } from './process.mjs';

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const vorlaneBin = process.env.VORLANE_BIN ?? join(repoRoot, 'build/shell/src/app/vorlane');
// The same shell built around the test page of shell/tests/fixtures/page.
export const fixtureBin =
  process.env.VORLANE_FIXTURE_BIN ?? join(dirname(vorlaneBin), 'vorlane-fixture');
export const artifactsDir = process.env.VORLANE_ARTIFACTS ?? join(repoRoot, 'test-artifacts', 'e2e');

export const WINDOW_TITLE = 'Painel de Chamadas';

// The loopback port of the panel service address baked into the page at build
// time (scripts/build.sh takes the same variable), so that two checkouts can
// run their end-to-end tests side by side.
export const SERVICE_PORT = Number(process.env.VORLANE_SERVICE_PORT || 8787);

export function requireBinary(path) {
  if (!existsSync(path)) throw new Error(`${path} is missing: build it first (scripts/build.sh)`);
  return path;
}

export class ShellRun {
  constructor(desktop, handle) {
    this.desktop = desktop;
    this.handle = handle;
    this.seen = new Map();
    this.#watch();
  }

  // Keeps a list of every process the shell starts (web, network and GPU
  // processes, and anything they start) while it runs.
  async #watch() {
    while (!this.handle.exitStatus) {
      for (const child of await descendants(this.handle.pid)) this.seen.set(child.pid, child.name);
      await new Promise((resolveTick) => setTimeout(resolveTick, 200));
    }
  }

  get pid() {
    return this.handle.pid;
  }

  get stderr() {
    return this.handle.stderr;
  }

  async waitForWindow(title = WINDOW_TITLE) {
    this.windowId = await Promise.race([
      this.desktop.x11.waitForWindowTitled(title, { pid: this.pid }),
      this.handle.exited.then((status) => {
        throw new Error(`the shell ended before showing its window: ${JSON.stringify(status)} ${this.stderr}`);
      }),
    ]);
    return this.windowId;
  }

  // Waits until the shell has started its WebKit helper processes, so that
  // "no process left" later means something.
  async waitForHelpers() {
    return waitFor(
      () => [...this.seen.values()].some((name) => /WebKitWebProces|WebKitNetworkPr/.test(name)),
      { what: 'the WebKit web and network processes' },
    );
  }

  helperNames() {
    return [...new Set(this.seen.values())];
  }

  // Closes the window like a user and returns the exit status.
  async close() {
    await this.desktop.x11.closeWindow(this.windowId ?? (await this.waitForWindow()));
    return this.exited();
  }

  async exited({ timeoutMs = 30000 } = {}) {
    return waitFor(() => this.handle.exitStatus, { timeoutMs, what: 'the shell to end' });
  }

  // Processes the shell started that are still alive (after it ended they
  // should all be gone). Gives the helpers a moment to notice first.
  async leftovers({ graceMs = 5000 } = {}) {
    const pids = [...this.seen.keys()];
    const deadline = Date.now() + graceMs;
    let alive = await stillAlive(pids);
    while (alive.length && Date.now() < deadline) {
      await new Promise((resolveTick) => setTimeout(resolveTick, 100));
      alive = await stillAlive(pids);
    }
    return alive;
  }

  async kill() {
    await this.handle.stop('SIGKILL');
  }
}

// Starts `bin` (default: the real `vorlane`) on the desktop. `env` adds to the
// desktop's environment. `wrapper`, when given, is a command line that starts
// the shell itself (its last word is the shell's path) and must exec it, so
// that the process started is the shell's.
export function launchShell(desktop, { bin = vorlaneBin, env = {}, wrapper = null } = {}) {
  requireBinary(bin);
  const [command, ...args] = wrapper ? [...wrapper, bin] : [bin];
  const handle = desktop.spawn(command, args, { env: { ...desktop.env, ...env } });
  return new ShellRun(desktop, handle);
}

// Makes a recorder the desktop's default handler for the opener's URL
// schemes and for folders, so a test sees which URLs the shell asked the desktop to open.
export async function installUrlRecorder(desktop) {
  const log = desktop.path('opened-urls.txt');
  const script = desktop.path('record-url.sh');
  await writeFile(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
  const applications = join(desktop.env.XDG_DATA_HOME, 'applications');
  await mkdir(applications, { recursive: true });
  const schemes = ['http', 'https', 'mailto', 'tel'];
  const types = [...schemes.map((s) => `x-scheme-handler/${s}`), 'inode/directory'];
  await writeFile(
    join(applications, 'vorlane-url-recorder.desktop'),
    [
      '[Desktop Entry]',
      'Type=Application',
      'Name=URL recorder',
      `Exec=${script} %u`,
      `MimeType=${types.map((type) => `${type};`).join('')}`,
      'NoDisplay=true',
      '',
    ].join('\n'),
  );
  await writeFile(
    join(desktop.env.XDG_CONFIG_HOME, 'mimeapps.list'),
    ['[Default Applications]', ...types.map((type) => `${type}=vorlane-url-recorder.desktop`), ''].join('\n'),
  );
  return {
    log,
    urls: async () => (existsSync(log) ? (await readFile(log, 'utf8')).split('\n').filter(Boolean) : []),
  };
}

// The live WebKit web processes the shell started (their command name is cut
// to 15 characters by the kernel).
export async function webProcesses(shell) {
  return (await descendants(shell.pid)).filter((p) => p.name.startsWith('WebKitWebProces'));
}

// The one web process of a running shell, once there is exactly one.
export async function theWebProcess(shell, { timeoutMs = 30000 } = {}) {
  const [found] = await waitFor(
    async () => {
      const processes = await webProcesses(shell);
      return processes.length === 1 ? processes : null;
    },
    { timeoutMs, what: 'one web process of the shell' },
  );
  return found;
}
