// Starts Debian's Chromium through playwright-core for the panel page's
// rendering tests. The flags keep a headless run on a build machine quiet and
// self-contained: no sandbox (the tests run as root), no GPU, no background
// traffic to Google services, and media allowed to start without a user
// gesture, as the desktop shell allows it for the chime and the speech.
import { chromium } from 'playwright-core';

export const CHROMIUM_PATH = process.env.VORLANE_CHROMIUM ?? '/usr/bin/chromium';

export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--disable-quic',
  '--autoplay-policy=no-user-gesture-required',
];

// Playwright gives every launch its own fresh, throw-away profile directory,
// so nothing leaks from one test run into the next. `args` adds flags.
export function launchChromium({ args = [] } = {}) {
  return chromium.launch({ executablePath: CHROMIUM_PATH, headless: true, args: [...CHROMIUM_ARGS, ...args] });
}

// The two screen sizes the panel is checked at: the shell's own window size
// and a full-HD waiting-room television.
export const VIEWPORTS = [
  { width: 1280, height: 720 },
  { width: 1920, height: 1080 },
];

export const viewportName = ({ width, height }) => `${width}x${height}`;
