// A private headless desktop for one test file: a virtual X display (with or
// without a window manager), a session bus with an unlocked keyring, an
// optional PulseAudio null sink, and a temporary home directory. Nothing of
// the machine's own session is used, so tests can run side by side.
import { mkdtemp, mkdir, writeFile, rm, chmod } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startProcess, run, waitFor } from './process.mjs';
import { X11 } from './x11.mjs';

export class Desktop {
  // Options:
  //   wm       true to run openbox, false for a bare X server (default true)
  //   keyring  true to start gnome-keyring unlocked on the session bus (default true)
  //   audio    true for a PulseAudio null sink as default output; false means
  //            no sound server at all (default false)
  //   width, height  screen size (default 1600 x 900, on purpose not 1280 x 720)
  //   activation  false for a session bus that starts no service on demand,
  //            so a killed keyring daemon stays gone until a test restarts it
  //            (default true, the standard session bus)
  processes = [];

  // Starts a helper that belongs to this desktop and ends with it.
  spawn(command, args, options = {}) {
    const handle = startProcess(command, args, { env: this.env, ...options });
    this.processes.push(handle);
    return handle;
  }

  static async start({
    wm = true,
    keyring = true,
    audio = false,
    width = 1600,
    height = 900,
    activation = true,
  } = {}) {
    const desktop = new Desktop();
    desktop.activation = activation;
    desktop.width = width;
    desktop.height = height;
    desktop.root = await mkdtemp(join(tmpdir(), 'vorlane-e2e-'));
    try {
      await desktop.#makeHome();
      await desktop.#startDisplay();
      if (wm) await desktop.#startWindowManager();
      await desktop.#startBus();
      if (keyring) await desktop.#startKeyring();
      if (audio) await desktop.#startAudio();
    } catch (error) {
      await desktop.stop();
      throw error;
    }
    return desktop;
  }

  // The environment for programs that run on this desktop.
  get env() {
    const env = {
      PATH: process.env.PATH,
      LANG: 'C.UTF-8',
      HOME: this.home,
      XDG_DATA_HOME: join(this.home, '.local/share'),
      XDG_CONFIG_HOME: join(this.home, '.config'),
      XDG_CACHE_HOME: join(this.home, '.cache'),
      XDG_RUNTIME_DIR: this.runtimeDir,
      DISPLAY: this.display,
      // No accessibility bus: it is not part of this desktop and waiting for
      // it only slows GTK's start.
      NO_AT_BRIDGE: '1',
      PULSE_CLIENTCONFIG: this.pulseClientConfig,
      PULSE_SERVER: this.pulseServer ?? `unix:${join(this.root, 'no-sound-server')}`,
    };
    if (this.busAddress) env.DBUS_SESSION_BUS_ADDRESS = this.busAddress;
    return env;
  }

  get x11() {
    return new X11(this.display, this.env);
  }

  path(...parts) {
    return join(this.root, ...parts);
  }

  async #makeHome() {
    this.home = join(this.root, 'home');
    this.runtimeDir = join(this.root, 'runtime');
    for (const dir of ['.local/share', '.config', '.cache']) {
      await mkdir(join(this.home, dir), { recursive: true });
    }
    await mkdir(this.runtimeDir, { recursive: true });
    await chmod(this.runtimeDir, 0o700);
    // Never let a PulseAudio client start a daemon of its own: "no sound
    // server" must really mean none.
    this.pulseClientConfig = join(this.root, 'pulse-client.conf');
    await writeFile(this.pulseClientConfig, 'autospawn = no\n');
  }

  async #startDisplay() {
    // -displayfd lets the server pick a free display number and tell us.
    this.xvfb = this.spawn(
      'Xvfb',
      ['-displayfd', '3', '-screen', '0', `${this.width}x${this.height}x24`, '-nolisten', 'tcp'],
      { extraFds: ['pipe'] },
    );
    let announced = '';
    this.xvfb.child.stdio[3].on('data', (chunk) => (announced += chunk));
    await waitFor(() => announced.includes('\n') || this.xvfb.exitStatus, {
      what: `Xvfb to announce its display (${this.xvfb.stderr})`,
    });
    if (this.xvfb.exitStatus) throw new Error(`Xvfb failed: ${this.xvfb.stderr}`);
    this.display = `:${announced.trim()}`;
  }

  async #startWindowManager() {
    // A window manager that ends, or has not taken the screen within a start's
    // allowance, is started again, a few times at most; its own words go into
    // the failure if it never does.
    const startAllowanceMs = 10000;
    let starts = 0;
    let startedAt = 0;
    const start = () => {
      starts += 1;
      startedAt = Date.now();
      this.wm = this.spawn('openbox', ['--sm-disable']);
    };
    start();
    await waitFor(
      async () => {
        const { stdout } = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env: this.env });
        if (/window id/.test(stdout)) return true;
        const stuck = !this.wm.exitStatus && Date.now() - startedAt > startAllowanceMs;
        if (this.wm.exitStatus || stuck) {
          if (starts >= 3) throw new Error(`openbox did not take the screen in ${starts} starts: ${this.wm.stderr}`);
          await this.wm.stop();
          start();
        }
        return false;
      },
      { what: 'openbox to manage the screen', timeoutMs: 3 * startAllowanceMs + 5000 },
    );
  }

  async #startBus() {
    let config = ['--session'];
    if (!this.activation) {
      // The standard session bus without its service directories.
      const file = this.path('session-bus.conf');
      await writeFile(
        file,
        [
          '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"',
          ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">',
          '<busconfig>',
          '  <type>session</type>',
          `  <listen>unix:dir=${this.runtimeDir}</listen>`,
          '  <auth>EXTERNAL</auth>',
          '  <policy context="default">',
          '    <allow send_destination="*" eavesdrop="true"/>',
          '    <allow eavesdrop="true"/>',
          '    <allow own="*"/>',
          '  </policy>',
          '</busconfig>',
          '',
        ].join('\n'),
      );
      config = [`--config-file=${file}`];
    }
    this.bus = this.spawn('dbus-daemon', [...config, '--nofork', '--print-address=1']);
    await waitFor(() => this.bus.stdout.includes('\n') || this.bus.exitStatus, {
      what: 'the session bus address',
    });
    if (this.bus.exitStatus) throw new Error(`dbus-daemon failed: ${this.bus.stderr}`);
    this.busAddress = this.bus.stdout.split('\n')[0].trim();
  }

  async #startKeyring() {
    // With DISPLAY set a locked keyring would open an unlock prompt that
    // nobody answers, so the daemon starts without it, already unlocked by
    // the password on its standard input.
    const env = { ...this.env };
    delete env.DISPLAY;
    this.keyring = this.spawn(
      'gnome-keyring-daemon',
      ['--foreground', '--unlock', '--components=secrets'],
      { env, stdin: 'pipe' },
    );
    this.keyring.child.stdin.end('vorlane-e2e');
    await this.waitForBusName('org.freedesktop.secrets');
  }

  // Restarts the keyring daemon (same home, so the same stored secrets).
  async restartKeyring() {
    if (this.keyring) await this.keyring.stop();
    await waitFor(async () => !(await this.busNameHasOwner('org.freedesktop.secrets')), {
      what: 'the old keyring to leave the bus',
    });
    await this.#startKeyring();
  }

  async busNameHasOwner(name) {
    const { stdout } = await run(
      'dbus-send',
      [
        '--session',
        '--print-reply',
        '--dest=org.freedesktop.DBus',
        '/',
        'org.freedesktop.DBus.NameHasOwner',
        `string:${name}`,
      ],
      { env: this.env },
    );
    return /boolean true/.test(stdout);
  }

  async waitForBusName(name) {
    await waitFor(() => this.busNameHasOwner(name), { what: `${name} on the session bus` });
  }

  async #startAudio() {
    const pulseDir = join(this.root, 'pulse');
    await mkdir(pulseDir, { recursive: true });
    const socket = join(pulseDir, 'native');
    this.pulse = this.spawn(
      'pulseaudio',
      [
        '-n',
        '--daemonize=no',
        '--exit-idle-time=-1',
        '--use-pid-file=no',
        '--system=false',
        '-F',
        '/dev/null',
        `--load=module-native-protocol-unix socket=${socket} auth-anonymous=1`,
        '--load=module-null-sink sink_name=vorlane_null',
      ],
      { env: { ...this.env, PULSE_RUNTIME_PATH: pulseDir, PULSE_STATE_PATH: join(pulseDir, 'state') } },
    );
    this.pulseServer = `unix:${socket}`;
    await waitFor(
      async () => (await run('pactl', ['set-default-sink', 'vorlane_null'], { env: this.env })).code === 0,
      { what: 'the PulseAudio null sink' },
    );
  }

  // Records what reaches the null sink as a WAV file until `stop()` is
  // awaited; returns the file's path.
  startRecording(file = this.path('recording.wav')) {
    if (!this.pulseServer) throw new Error('this desktop has no sound server');
    const recorder = this.spawn(
      'parec',
      ['-d', 'vorlane_null.monitor', '--file-format=wav', '--channels=1', '--rate=22050', file],
      { env: this.env },
    );
    return {
      file,
      stop: async () => {
        await recorder.stop('SIGINT');
        return file;
      },
    };
  }

  async stop() {
    for (const handle of this.processes.reverse()) await handle.stop();
    this.processes = [];
    if (this.root && !process.env.VORLANE_E2E_KEEP) {
      await rm(this.root, { recursive: true, force: true });
    }
  }
}
