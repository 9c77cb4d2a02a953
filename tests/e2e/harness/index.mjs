// The end-to-end harness: one import for tests of the real shell.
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
export { startHttpServer, startPageRunner, startPageServer } from './http.mjs';
export { startFixtureShell } from './fixture.mjs';
export {
  INPUT_COLOUR,
  SAVE_BUTTON_COLOUR,
  findColour,
  colourBands,
  signInFields,
  waitForSignInForm,
  typeSignIn,
  waitForSaveButton,
} from './screen.mjs';
export { readRecording, loudnessFrames } from './audio.mjs';
export {
  launchShell,
  installUrlRecorder,
  requireBinary,
  ShellRun,
  vorlaneBin,
  fixtureBin,
  artifactsDir,
  repoRoot,
  WINDOW_TITLE,
  SERVICE_PORT,
} from './shell.mjs';
export {
  PANEL_SLUG,
  PANEL_USER,
  PANEL_PASSWORD,
  attendance,
  startPanelService,
  signInAndStart,
  webProcesses,
  theWebProcess,
  spokenSentences,
  redCards,
  noticeShare,
} from './configured-panel.mjs';
