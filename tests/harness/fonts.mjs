// The fonts a minimal install of the panel has: only those of the run set
// (scripts/deps/apt-run-*.txt) and what those packages depend on, whatever
// else this machine holds. A fontconfig file that lists only them is handed to
// the shell in FONTCONFIG_FILE, so that the web view draws with exactly the
// fonts a clinic's machine installed from the run set would have.
import { mkdir, readdir, readFile, symlink, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { run } from './process.mjs';
import { repoRoot } from './shell.mjs';

async function runSetPackages() {
  const depsDir = join(repoRoot, 'scripts/deps');
  const lists = (await readdir(depsDir)).filter((name) => /^apt-run-.*\.txt$/.test(name));
  const names = new Set();
  for (const list of lists) {
    for (const line of (await readFile(join(depsDir, list), 'utf8')).split('\n')) {
      const name = line.replace(/#.*/, '').trim();
      if (name) names.add(name);
    }
  }
  return [...names];
}

// Every package that installing `packages` without recommendations can bring
// in. Alternatives all count, so this errs towards more fonts, never fewer.
async function dependencyClosure(packages) {
  const result = await run(
    'apt-cache',
    ['depends', '--recurse', '--no-recommends', '--no-suggests', '--no-conflicts', '--no-breaks',
      '--no-replaces', '--no-enhances', ...packages],
    { timeoutMs: 120000 },
  );
  if (result.code !== 0) throw new Error(`apt-cache depends failed: ${result.stderr}`);
  return new Set(result.stdout.split('\n').filter((line) => line && !line.startsWith(' ')).map((line) => line.trim()));
}

// Writes `<dir>/fonts.conf` naming only the run set's font files (less the
// packages in `without`) and returns its path.
let runSetClosure = null;

export async function runSetFontConfig(dir, { without = [] } = {}) {
  // Asking apt takes a while; the answer does not change within a run.
  runSetClosure ??= runSetPackages().then(dependencyClosure);
  const closure = new Set(await runSetClosure);
  for (const name of without) closure.delete(name);
  const owners = await run('dpkg-query', ['-S', '/usr/share/fonts/*']);
  const files = owners.stdout
    .split('\n')
    .map((line) => /^([^:]+): (\/usr\/share\/fonts\/.+\.(?:ttf|otf|ttc|pfb|pcf\.gz))$/.exec(line))
    .filter((found) => found && found[1].split(', ').some((name) => closure.has(name)))
    .map((found) => found[2]);
  const fontsDir = join(dir, 'fonts');
  await mkdir(fontsDir, { recursive: true });
  await Promise.all(files.map((file, index) => symlink(file, join(fontsDir, `${index}-${file.split('/').pop()}`))));
  const config = join(dir, 'fonts.conf');
  await writeFile(
    config,
    `<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>${fontsDir}</dir>
  <cachedir>${join(dir, 'cache')}</cachedir>
  <include ignore_missing="yes">/etc/fonts/conf.d</include>
</fontconfig>
`,
  );
  return { config, files };
}
