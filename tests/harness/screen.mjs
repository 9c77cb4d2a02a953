// Finding the page's parts on a screenshot by their colours and places, and
// signing in through the configuration overlay with the mouse and keyboard,
// as an operator would.
import { join } from 'node:path';
import { setTimeout as pause } from 'node:timers/promises';
import { PANEL_PASSWORD, PANEL_USER } from './panel-service.mjs';
import { waitFor } from './process.mjs';
import { artifactsDir } from './shell.mjs';
import { near } from './x11.mjs';

// Colours of the page (its style sheet). The overlay's input fields have the
// colour of the call strip's items.
export const INPUT_COLOUR = [55, 71, 79];
export const SAVE_BUTTON_COLOUR = [76, 175, 80];
// The called name and the clock's accent.
export const NAME_YELLOW = [255, 202, 40];
// The card borders of the four risk classes, highest risk first.
export const RISK_COLOURS = [
  [211, 47, 47],
  [251, 192, 45],
  [56, 142, 60],
  [25, 118, 210],
];
const CARD_RED = RISK_COLOURS[0];
// The shell's own notice, and the page's call pane.
const NOTICE_BLUE = [13, 71, 161];

// The centre of the pixels of one colour, or null when there are few.
export function findColour(shot, colour) {
  let count = 0;
  let sumX = 0;
  let sumY = 0;
  for (let y = 0; y < shot.height; y += 2) {
    for (let x = 0; x < shot.width; x += 2) {
      if (near(shot.pixel(x, y), colour, 6)) {
        count += 1;
        sumX += x;
        sumY += y;
      }
    }
  }
  return count > 200 ? { x: Math.round(sumX / count), y: Math.round(sumY / count) } : null;
}

// The middle of each horizontal band of one colour at least 10 rows high, top
// to bottom (such as the overlay's input fields).
export function colourBands(shot, colour) {
  const bands = [];
  let current = null;
  for (let y = 0; y < shot.height; y += 1) {
    const xs = [];
    for (let x = 0; x < shot.width; x += 2) {
      if (near(shot.pixel(x, y), colour, 4)) xs.push(x);
    }
    if (xs.length <= 100) {
      current = null;
      continue;
    }
    if (!current) bands.push((current = { top: y, sumX: 0, rows: 0 }));
    current.bottom = y;
    current.sumX += xs.reduce((sum, x) => sum + x, 0) / xs.length;
    current.rows += 1;
  }
  return bands
    .filter((band) => band.rows >= 10)
    .map((band) => ({ x: Math.round(band.sumX / band.rows), y: Math.round((band.top + band.bottom) / 2) }));
}

// The two fields of the sign-in form once Vue has compiled the page (before
// that the raw template shows both forms and the green "SALVAR E INICIAR"),
// or null.
export async function signInFields(x11) {
  const shot = await x11.screenshot();
  const fields = colourBands(shot, INPUT_COLOUR);
  return fields.length === 2 && !findColour(shot, SAVE_BUTTON_COLOUR) ? fields : null;
}

// Waits for the sign-in form of the configuration overlay and for it to stay
// a moment (the page may still be settling), and returns its two fields.
export async function waitForSignInForm(x11) {
  await waitFor(() => signInFields(x11), {
    timeoutMs: 90000,
    intervalMs: 500,
    what: 'the sign-in form of the configuration overlay',
  });
  await pause(1000);
  return waitFor(() => signInFields(x11), {
    timeoutMs: 10000,
    what: 'the sign-in form to stay',
  });
}

// Types the name and the password into the sign-in form, each field clicked
// before typing, and sends the form with Return.
export async function typeSignIn(x11, [userField, passwordField], user, password, { delayMs } = {}) {
  await x11.click(userField.x, userField.y);
  await x11.type(user, { delayMs });
  await x11.click(passwordField.x, passwordField.y);
  await x11.type(password, { delayMs });
  await x11.key('Return');
}

// The green "SALVAR E INICIAR" button of the unit choice, once it is shown.
export function waitForSaveButton(x11, { timeoutMs, intervalMs, what }) {
  return waitFor(async () => findColour(await x11.screenshot(), SAVE_BUTTON_COLOUR), { timeoutMs, intervalMs, what });
}

// Signs in through the overlay with the keyboard, as an operator would, keeps
// "Geral (Todas)" and presses "SALVAR E INICIAR". `isPolling()` tells when
// the panel has started polling (`service.pollingFromNow()` for the fake
// service). Where the focus lands after the sign-in form goes away is the web
// view's business, so the green button is found on screen and clicked. On a
// loaded machine xdotool now and then loses keystrokes; the service then
// refuses the sign-in with a message box, which is closed, and the operator
// types both fields again; a lost click on "SALVAR E INICIAR" is given again
// the same way. `beforeSaving()` runs just before the button is
// pressed; with `isPolling` null nothing is waited for after it. A failure
// leaves `<artifact>.png` behind.
export async function signInAndStart(
  desktop,
  isPolling,
  {
    user = PANEL_USER,
    password = PANEL_PASSWORD,
    keyDelayMs = 80,
    beforeSaving = () => {},
    artifact = 'sign-in-failed',
  } = {},
) {
  const x11 = desktop.x11;
  try {
    const fields = await waitForSignInForm(x11);
    let button = null;
    for (let attempt = 1; !button; attempt += 1) {
      for (const field of fields) {
        await x11.click(field.x, field.y);
        await x11.key('ctrl+a', 'BackSpace');
      }
      // Keys are given more slowly than typeSignIn does: a loaded machine, or
      // the soak run's fast-clock page that redraws many times a second,
      // otherwise drops some of them.
      await typeSignIn(x11, fields, user, password, { delayMs: keyDelayMs });
      try {
        // The reference service hashes the password (Argon2id) before it answers.
        button = await waitForSaveButton(x11, {
          timeoutMs: attempt < 3 ? 30000 : 60000,
          intervalMs: 500,
          what: 'the unit choice with "SALVAR E INICIAR" after signing in',
        });
      } catch (error) {
        if (attempt >= 3) throw error;
        // The refusal's message box has the focus; Return closes it.
        await x11.key('Return');
        await pause(1000);
      }
    }
    beforeSaving();
    await x11.click(button.x, button.y);
    if (isPolling) {
      // A click that xdotool sends while the machine is busy is now and then
      // lost as well; while the button is still there, the operator presses it
      // again.
      for (let attempt = 1; ; attempt += 1) {
        try {
          await waitFor(isPolling, { timeoutMs: attempt < 3 ? 20000 : 30000, what: 'the panel to start polling' });
          break;
        } catch (error) {
          const again = attempt < 3 && findColour(await x11.screenshot(), SAVE_BUTTON_COLOUR);
          if (!again) throw error;
          await x11.saveScreenshot(join(artifactsDir, `${artifact}-save-again-${attempt}.png`));
          await x11.click(again.x, again.y);
        }
      }
    }
  } catch (error) {
    await x11.saveScreenshot(join(artifactsDir, `${artifact}.png`));
    throw error;
  }
}

// How many red-bordered cards the waiting list shows: the most separate
// vertical runs of the red border colour found in any column of the list's
// side of the screen (right of the call pane, above the call strip).
export function redCards(shot) {
  const left = Math.round(shot.width * 0.42);
  const bottom = shot.height - 130;
  let most = 0;
  for (let x = left; x < shot.width; x += 3) {
    let runs = 0;
    let length = 0;
    for (let y = 0; y < bottom; y += 1) {
      if (near(shot.pixel(x, y), CARD_RED, 20)) {
        length += 1;
        if (length === 20) runs += 1;
      } else {
        length = 0;
      }
    }
    most = Math.max(most, runs);
  }
  return most;
}

// The share of the screen in the deep blue of the shell's own notice (which
// covers all of it) or of the page's call pane (which covers 42 %).
export function noticeShare(shot) {
  return shot.share((rgb) => near(rgb, NOTICE_BLUE, 6));
}

// Places of the panel on a screen of the desktop's size: the call pane is
// the left 42 %, the list the rest above the 124 px strip, the clock at the
// list's top right.
const STRIP_HEIGHT = 124;

export function regions({ width, height }) {
  const listLeft = Math.round(width * 0.42) + 30;
  return {
    listLeft,
    listTop: 0,
    listBottom: height - STRIP_HEIGHT,
    clock: { x: Math.round(width * 0.75), y: 0, width: width - Math.round(width * 0.75), height: 110 },
  };
}

// The cards of the waiting list, counted by their risk-coloured left borders.
export function countCards(shot, area) {
  let cards = 0;
  let rows = 0;
  for (let y = area.listTop; y < area.listBottom; y += 1) {
    let coloured = false;
    for (let x = area.listLeft; x < area.listLeft + 40 && !coloured; x += 2) {
      const rgb = shot.pixel(x, y);
      coloured = RISK_COLOURS.some((colour) => near(rgb, colour, 10));
    }
    rows = coloured ? rows + 1 : 0;
    if (rows === 20) cards += 1;
  }
  return cards;
}

// The pixels of a rectangle, to tell whether it changed between two shots.
export function pixelsOf(shot, { x, y, width, height }) {
  const values = [];
  for (let row = y; row < y + height; row += 2) {
    for (let col = x; col < x + width; col += 2) values.push(shot.pixel(col, row).join(','));
  }
  return values.join(';');
}

// Waits until the list shows `count` cards.
export async function waitForCards(x11, area, count, what) {
  return waitFor(async () => countCards(await x11.screenshot(), area) === count, {
    timeoutMs: 30000,
    intervalMs: 500,
    what: `${count} cards in the waiting list (${what})`,
  });
}
