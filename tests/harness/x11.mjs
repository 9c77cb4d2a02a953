// Looking at and driving an X display from outside, the way a user or a
// window manager would: window properties, geometry, screenshots, keys and
// the close command.
import { existsSync } from 'node:fs';
import { mkdir } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { run, waitFor } from './process.mjs';

const toolsDir = join(dirname(fileURLToPath(import.meta.url)), 'tools');

async function checked(command, args, env) {
  const result = await run(command, args, { env });
  if (result.code !== 0) {
    throw new Error(`${command} ${args.join(' ')} failed (${result.code}): ${result.stderr}`);
  }
  return result;
}

// The raw screen contents, 8-bit RGB, with a pixel reader.
export class Screenshot {
  constructor(width, height, rgb) {
    this.width = width;
    this.height = height;
    this.rgb = rgb;
  }

  pixel(x, y) {
    const at = (y * this.width + x) * 3;
    return [this.rgb[at], this.rgb[at + 1], this.rgb[at + 2]];
  }

  // The share of pixels in the rectangle for which `predicate([r, g, b])` holds.
  share(predicate, { x = 0, y = 0, width = this.width, height = this.height, step = 4 } = {}) {
    let hits = 0;
    let total = 0;
    for (let row = y; row < y + height; row += step) {
      for (let col = x; col < x + width; col += step) {
        total += 1;
        if (predicate(this.pixel(col, row))) hits += 1;
      }
    }
    return hits / total;
  }
}

// Colour closeness used by pixel checks: each channel within `tolerance`.
export function near([r, g, b], [r2, g2, b2], tolerance = 12) {
  return Math.abs(r - r2) <= tolerance && Math.abs(g - g2) <= tolerance && Math.abs(b - b2) <= tolerance;
}

export class X11 {
  constructor(display, env) {
    this.display = display;
    this.env = env;
  }

  // Visible top-level windows whose title is exactly `title`.
  // With `pid`, only windows of that process (by _NET_WM_PID).
  async windowsTitled(title, { pid } = {}) {
    const pattern = `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`;
    const owner = pid ? ['--all', '--pid', String(pid)] : [];
    const { stdout } = await run('xdotool', ['search', ...owner, '--onlyvisible', '--name', pattern], {
      env: this.env,
    });
    return stdout.split('\n').filter(Boolean);
  }

  async waitForWindowTitled(title, { timeoutMs = 60000, pid } = {}) {
    const [id] = await waitFor(async () => {
      const ids = await this.windowsTitled(title, { pid });
      return ids.length ? ids : null;
    }, { timeoutMs, what: `a visible window titled "${title}"` });
    return id;
  }

  // Absolute position and size of a window as the X server sees it.
  async geometry(id) {
    const { stdout } = await checked('xwininfo', ['-id', id], this.env);
    const number = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(stdout)[1]);
    return {
      x: number('Absolute upper-left X'),
      y: number('Absolute upper-left Y'),
      width: number('Width'),
      height: number('Height'),
      mapState: /Map State:\s+(\w+)/.exec(stdout)[1],
    };
  }

  // Every property of a window, as text keyed by property name.
  async properties(id) {
    const { stdout } = await checked('xprop', ['-id', id], this.env);
    const properties = {};
    let current = null;
    for (const line of stdout.split('\n')) {
      const match = /^([A-Z_a-z0-9]+)(\([A-Z_0-9, ]+\))?(?:\s*=\s*|:\s*)(.*)$/.exec(line);
      if (match && !line.startsWith('\t')) {
        current = match[1];
        properties[current] = match[3];
      } else if (current) {
        properties[current] += `\n${line}`;
      }
    }
    return properties;
  }

  async rootProperty(name) {
    const { stdout } = await run('xprop', ['-root', name], { env: this.env });
    return stdout.trim();
  }

  async focusedWindow() {
    const { stdout } = await run('xdotool', ['getwindowfocus'], { env: this.env });
    return stdout.trim();
  }

  // Keys as a user types them: through the X test extension to whatever has
  // the focus, so a key only reaches the page if the page really has it.
  async key(...keys) {
    await checked('xdotool', ['key', ...keys], this.env);
  }

  // Types `text` with `delayMs` between keys.
  async type(text, { delayMs = 20 } = {}) {
    await checked('xdotool', ['type', '--delay', String(delayMs), text], this.env);
  }

  // Moves the pointer to (x, y) and leaves it there.
  async move(x, y) {
    await checked('xdotool', ['mousemove', String(x), String(y)], this.env);
  }

  // Moves the pointer to (x, y) and presses there in the same instant, as a
  // finger tapping a touch screen does: whatever takes the press must take
  // its release as well, however busy the machine is.
  async click(x, y, button = 1) {
    await checked('xdotool', ['mousemove', String(x), String(y), 'click', String(button)], this.env);
  }

  // Moves the pointer to (x, y) and holds the button down there, as a finger
  // resting on a touch screen does, until `release`.
  async press(x, y, button = 1) {
    await checked('xdotool', ['mousemove', String(x), String(y), 'mousedown', String(button)], this.env);
  }

  async release(button = 1) {
    await checked('xdotool', ['mouseup', String(button)], this.env);
  }

  // Whether the X server draws a pointer now (the cursor image has a pixel
  // that is not transparent); a window's blank cursor counts as hidden.
  async pointerShown() {
    const { stdout } = await checked(await xTool('xcursor-shown', ['-lXfixes']), [], this.env);
    return stdout.startsWith('shown');
  }

  // Turns the mouse wheel `clicks` times (button 4 up, 5 down) with Control held.
  async wheelWithControl(button, clicks) {
    const wheel = Array.from({ length: clicks }, () => ['click', String(button)]).flat();
    await checked('xdotool', ['keydown', 'ctrl', ...wheel, 'keyup', 'ctrl'], this.env);
  }

  async screenshot() {
    const { stdoutBytes, code, stderr } = await run(
      'import',
      ['-display', this.display, '-window', 'root', '-depth', '8', 'rgb:-'],
      { env: this.env },
    );
    if (code !== 0) throw new Error(`screenshot failed: ${stderr}`);
    const { stdout } = await checked('xdpyinfo', [], this.env);
    const [, width, height] = /dimensions:\s+(\d+)x(\d+)/.exec(stdout).map(Number);
    return new Screenshot(width, height, stdoutBytes);
  }

  // Saves the screen as PNG, for people reading a failed run.
  async saveScreenshot(file) {
    await mkdir(dirname(file), { recursive: true });
    await checked('import', ['-display', this.display, '-window', 'root', file], this.env);
    return file;
  }

  // What was drawn on the whole screen during `seconds`, as a compositing
  // manager learns of it (the Damage extension): `updates`, the times the
  // screen went from unchanged to changed, one per frame put on screen, and
  // `pixels`, the changed area summed over them.
  async countUpdates(seconds) {
    const { stdout } = await checked(await xTool('xdamage-count', ['-lXdamage', '-lXfixes']), [String(seconds)], this.env);
    const [, updates, pixels] = /updates (\d+) pixels (\d+)/.exec(stdout).map(Number);
    return { updates, pixels };
  }

  // The close command as a user gives it: through the window manager when
  // there is one, else the WM_DELETE_WINDOW message a window manager would send.
  async closeWindow(id) {
    const wm = await this.rootProperty('_NET_SUPPORTING_WM_CHECK');
    if (/window id/.test(wm)) {
      await checked('wmctrl', ['-i', '-c', id], this.env);
      return;
    }
    await checked(await closeTool(), [id], this.env);
  }
}

const toolPaths = new Map();

// The harness's tiny X clients (tests/harness/tools/<name>.c), compiled once
// per run: Debian 12's xdotool cannot send WM_DELETE_WINDOW, and no packaged
// tool counts damage.
async function xTool(name, libraries = []) {
  const known = toolPaths.get(name);
  if (known && existsSync(known)) return known;
  const dir = join(tmpdir(), `vorlane-e2e-tools-${process.pid}`);
  await mkdir(dir, { recursive: true });
  const binary = join(dir, name);
  await checked('cc', ['-O1', '-o', binary, join(toolsDir, `${name}.c`), ...libraries, '-lX11'], process.env);
  toolPaths.set(name, binary);
  return binary;
}

function closeTool() {
  return xTool('xclose');
}
