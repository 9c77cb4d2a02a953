// The fixture shell (the real shell around shell/tests/fixtures/page) with its
// page runner, as most bridge and window tests use it.
import { startPageRunner } from './http.mjs';
import { waitFor } from './process.mjs';
import { fixtureBin, launchShell } from './shell.mjs';

// Starts the fixture shell on `desktop` and waits until its page has loaded
// and reached the runner (a runner can be shared between runs, e.g. across a
// restart). Returns { shell, runner, stop }; stop closes the window like a
// user and resolves with the exit status.
export async function startFixtureShell(desktop, { runner } = {}) {
  const ownRunner = !runner;
  runner ??= await startPageRunner();
  const loads = () => runner.reports.filter((report) => report.name === 'loaded').length;
  const loadsBefore = loads();
  const shell = launchShell(desktop, {
    bin: fixtureBin,
    env: { VORLANE_FIXTURE_REPORT_URL: runner.url },
  });
  try {
    await shell.waitForWindow();
    await waitFor(() => loads() > loadsBefore, { timeoutMs: 60000, what: 'the fixture page to load' });
  } catch (error) {
    await shell.kill();
    throw error;
  }
  return {
    shell,
    runner,
    // Closes the window like a user; a shell that does not end is killed so
    // that the next test starts on a clean desktop.
    stop: async () => {
      try {
        return shell.handle.exitStatus ?? (await shell.close());
      } finally {
        await shell.kill();
        if (ownRunner) await runner.close();
      }
    },
  };
}
