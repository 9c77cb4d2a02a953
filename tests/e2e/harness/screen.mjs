// Finding the page's parts on a screenshot by their colours, and signing in
// through the configuration overlay with the mouse and keyboard, as an
// operator would.
import { setTimeout as pause } from 'node:timers/promises';
import { waitFor } from './process.mjs';
import { near } from './x11.mjs';

// Colours of the overlay (the page's style sheet).
export const INPUT_COLOUR = [55, 71, 79];
export const SAVE_BUTTON_COLOUR = [76, 175, 80];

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
export async function typeSignIn(x11, [userField, passwordField], user, password) {
  await x11.click(userField.x, userField.y);
  await x11.type(user);
  await x11.click(passwordField.x, passwordField.y);
  await x11.type(password);
  await x11.key('Return');
}

// The green "SALVAR E INICIAR" button of the unit choice, once it is shown.
export function waitForSaveButton(x11, { timeoutMs, intervalMs, what }) {
  return waitFor(async () => findColour(await x11.screenshot(), SAVE_BUTTON_COLOUR), { timeoutMs, intervalMs, what });
}
