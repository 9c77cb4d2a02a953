// The shell starts where its profile cannot be written: the data and cache
// folders lie under a regular file (so they cannot be created, even by root),
// or on a disk that is full. The panel still starts and runs without
// persistence (sign-in, polling, a call announced and uploaded), and the
// waiting room sees the normal screen: no notice and no error text.
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { setTimeout as pause } from 'node:timers/promises';
import { after, before, describe, test } from 'node:test';
import {
  Desktop,
  artifactsDir,
  attendance,
  launchShell,
  near,
  noticeShare,
  run,
  signInAndStart,
  spokenSentences,
  startPanelService,
  waitFor,
  NAME_YELLOW,
} from '../harness/index.mjs';

const MARIA = 'Maria da Silva';

// Mounts a small tmpfs at `dir` and fills it to the last byte, with the
// folders the shell is pointed at made first. Null when mounting is not
// permitted here.
async function fullDisk(dir) {
  await mkdir(dir, { recursive: true });
  const mounted = await run('mount', ['-t', 'tmpfs', '-o', 'size=256k', 'tmpfs', dir]);
  if (mounted.code !== 0) return null;
  await mkdir(join(dir, 'share'));
  await mkdir(join(dir, 'cache'));
  // dd ends with "No space left on device" once the disk is full.
  await run('dd', ['if=/dev/zero', `of=${join(dir, 'filler')}`, 'bs=4k']);
  const { stdout } = await run('df', ['--output=avail', dir]);
  const unmount = async () => {
    if ((await run('umount', [dir])).code !== 0) await run('umount', ['-l', dir]);
  };
  return { dir, available: stdout.trim().split('\n').pop().trim(), unmount };
}

describe('a profile that cannot be written', () => {
  let service;
  before(async () => {
    service = await startPanelService();
  });
  after(async () => {
    await service?.close();
  });

  const cases = [
    {
      name: 'folders under a regular file',
      prepare: async (desktop) => {
        const blocker = desktop.path('not-a-folder');
        await writeFile(blocker, 'a file where the profile folders should go\n');
        return { env: { XDG_DATA_HOME: join(blocker, 'share'), XDG_CACHE_HOME: join(blocker, 'cache') } };
      },
    },
    {
      name: 'a full disk',
      prepare: async (desktop) => {
        const disk = await fullDisk(desktop.path('full-disk'));
        if (!disk) return { skip: 'mounting a tmpfs is not permitted here' };
        console.log('space left on the full disk (KiB):', disk.available);
        return {
          env: { XDG_DATA_HOME: join(disk.dir, 'share'), XDG_CACHE_HOME: join(disk.dir, 'cache') },
          cleanup: disk.unmount,
        };
      },
    },
  ];

  for (const { name, prepare } of cases) {
    test(`with ${name} the panel starts, runs and shows the normal screen`, async (t) => {
      const desktop = await Desktop.start({ wm: true, keyring: true, audio: false });
      const prepared = await prepare(desktop);
      try {
        if (prepared.skip) {
          t.skip(prepared.skip);
          return;
        }
        const speechLog = desktop.path('speech.log');
        service.calls.length = 0;
        service.records = [attendance(501, MARIA, 'AGUARDANDO')];
        const shell = launchShell(desktop, { env: { ...prepared.env, VORLANE_SPEECH_LOG: speechLog } });
        try {
          await shell.waitForWindow();
          const artifact = `faults-disk-${name.replaceAll(' ', '-')}`;
          await signInAndStart(desktop, service.pollingFromNow(), { artifact });

          service.records = [attendance(501, MARIA, 'EM ESCUTA INICIAL')];
          await waitFor(async () => (await spokenSentences(speechLog)).some((s) => s.text.includes(MARIA)), {
            timeoutMs: 30000,
            what: "Maria's announcement",
          });
          await waitFor(() => service.uploads().some((u) => u.dados?.[0]?.nome_paciente === MARIA), {
            timeoutMs: 30000,
            what: "the upload of Maria's call",
          });
          // A few seconds on, the call is still in the call pane: the panel's day check, which
          // reads back the date it stored, must not take the storage's forgetting for a new day.
          await pause(4000);
          const shot = await desktop.x11.screenshot();
          await desktop.x11.saveScreenshot(join(artifactsDir, `${artifact}.png`));
          assert.ok(noticeShare(shot) < 0.5, 'a notice covers the screen');
          const pane = { width: Math.round(shot.width * 0.42), height: Math.round(shot.height * 0.8) };
          const nameShare = shot.share((rgb) => near(rgb, NAME_YELLOW, 20), pane);
          assert.ok(nameShare > 0.005, `the call left the call pane (${nameShare})`);
          assert.equal(shell.handle.exitStatus, null, `the shell ended: ${shell.stderr}`);
          assert.equal((await shell.close()).code, 0);
          assert.deepEqual(await shell.leftovers(), []);
        } finally {
          await shell.kill();
        }
      } finally {
        // The disk goes before the desktop's folder that holds it.
        await prepared.cleanup?.();
        await desktop.stop();
      }
    });
  }
});
