// The kiosk session outside and inside the unit's opening hours, on a
// virtual display with the session's clock set by a file: outside them the
// screen is blanked and, where the X server has DPMS, the display is turned
// off; inside them blanking and power management are off again. The panel
// (a stand-in here) runs throughout.
import assert from 'node:assert/strict';
import { chmod, mkdtemp, rename, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { Desktop, repoRoot, run, waitFor } from '../harness/index.mjs';

let desktop;
let folder;

after(async () => {
  if (desktop) await desktop.stop();
  if (folder) await rm(folder, { recursive: true, force: true });
});

// Monday 14 December 2026 at the given UTC time, in seconds.
const segunda = (hora, minuto) => Date.UTC(2026, 11, 14, hora, minuto) / 1000;

test('the TV sleeps outside opening hours and wakes at opening', { timeout: 120000 }, async () => {
  desktop = await Desktop.start({ wm: false, keyring: false });
  folder = await mkdtemp(join(tmpdir(), 'vorlane-kiosk-'));
  const relogio = join(folder, 'relogio');
  const acertar = async (segundos) => {
    await writeFile(relogio + '.novo', `${segundos}\n`);
    await rename(relogio + '.novo', relogio);
  };
  const painel = join(folder, 'painel');
  const marca = join(folder, 'painel-rodando');
  // Like the real panel, the stand-in holds a connection to the display: an X
  // server with no client left goes back to its defaults.
  await writeFile(painel, `#!/bin/sh\ntouch '${marca}'\nexec xprop -root -spy >/dev/null\n`);
  await chmod(painel, 0o755);
  await acertar(segunda(21, 30));

  desktop.spawn('sh', [join(repoRoot, 'packaging/panel/kiosk-session')], {
    env: {
      ...desktop.env,
      TZ: 'UTC',
      VORLANE_TV_HOURS: 'seg-sex 07:00-19:00; sáb 08:00-12:00',
      VORLANE_TEST_CLOCK_FILE: relogio,
      VORLANE_SCREEN_CHECK_SECONDS: '1',
      VORLANE_KEEP_PANEL_UP: painel,
    },
  });
  const consulta = async () => (await run('xset', ['q'], { env: desktop.env })).stdout;
  const temDpms = !(await consulta()).includes('does not have the DPMS Extension');
  const dormindo = (texto) =>
    /prefer blanking:\s+yes/.test(texto) &&
    /timeout:\s+1\s/.test(texto) &&
    (!temDpms || (/DPMS is Enabled/.test(texto) && /Monitor is Off/.test(texto)));
  const acordado = (texto) =>
    /prefer blanking:\s+no/.test(texto) &&
    /timeout:\s+0\s/.test(texto) &&
    (!temDpms || /DPMS is Disabled/.test(texto));

  await waitFor(async () => dormindo(await consulta()), { what: 'the screen off after closing time' });
  await waitFor(async () => (await run('test', ['-e', marca])).code === 0, { what: 'the panel running while the TV sleeps' });

  await acertar(segunda(7, 0) + 24 * 3600);
  await waitFor(async () => acordado(await consulta()), { what: 'the screen on at opening on Tuesday' });

  // Saturday afternoon is outside the Saturday stretch.
  await acertar(segunda(13, 0) + 5 * 24 * 3600);
  await waitFor(async () => dormindo(await consulta()), { what: 'the screen off on Saturday afternoon' });
  await acertar(segunda(9, 0) + 5 * 24 * 3600);
  const texto = await waitFor(async () => {
    const agora = await consulta();
    return acordado(agora) && agora;
  }, { what: 'the screen on on Saturday morning' });
  assert.ok(acordado(texto));
});
