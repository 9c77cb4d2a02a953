// The harness of the tests and benches that drive real processes: one import
// for the private desktop, the real shell, the fakes and the reference
// service. README.md says which fake to use when.
//
//   const desktop = await Desktop.start({ wm: true, keyring: true, audio: false });
//   const shell = launchShell(desktop);            // VORLANE_BIN or build/shell/src/app/vorlane
//   await shell.waitForWindow();                   // "Painel de Chamadas"
//   const shot = await desktop.x11.screenshot();   // shot.pixel(x, y) -> [r, g, b]
//   assert.equal((await shell.close()).code, 0);
//   assert.deepEqual(await shell.leftovers(), []);
//   await desktop.stop();
export { Desktop } from './desktop.mjs';
export { X11, Screenshot, near } from './x11.mjs';
export { startProcess, run, waitFor, descendants, stillAlive } from './process.mjs';
export { startHttpServer, startPageRunner, startPageServer, wallClockMs } from './http.mjs';
export { startFixtureShell } from './fixture.mjs';
export {
  INPUT_COLOUR,
  SAVE_BUTTON_COLOUR,
  NAME_YELLOW,
  RISK_COLOURS,
  findColour,
  colourBands,
  signInFields,
  waitForSignInForm,
  typeSignIn,
  waitForSaveButton,
  signInAndStart,
  redCards,
  noticeShare,
  regions,
  countCards,
  pixelsOf,
  waitForCards,
} from './screen.mjs';
export { readRecording, loudnessFrames } from './audio.mjs';
export { spokenSentences, announcement, countBy } from './speech.mjs';
export { randomSource } from './random.mjs';
export { runSetFontConfig } from './fonts.mjs';
export {
  launchShell,
  installUrlRecorder,
  requireBinary,
  ShellRun,
  vorlaneBin,
  fixtureBin,
  artifactsDir,
  repoRoot,
  webProcesses,
  theWebProcess,
  WINDOW_TITLE,
  SERVICE_PORT,
} from './shell.mjs';
export {
  PANEL_SLUG,
  PANEL_USER,
  PANEL_PASSWORD,
  PANEL_UNIT,
  HISTORY_KEY,
  attendance,
  startPanelService,
} from './panel-service.mjs';
export { ReferenceService, SERVICE_BIN } from './reference-service.mjs';
