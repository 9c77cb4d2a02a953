// Runs the project's reference panel service as a real process on loopback:
// its own database in a temporary folder, accounts, units and records set up
// through its command line, and `serve` on a free port with the CORS origins a
// test gives it.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';

const ROOT = path.resolve(fileURLToPath(new URL('../../', import.meta.url)));

// The executable from VORLANE_SERVICE_BIN, or from the release build that
// scripts/build.sh makes.
export function serviceBinary() {
  const binary = process.env.VORLANE_SERVICE_BIN ?? path.join(ROOT, 'build/service/vorlane-service');
  if (!existsSync(binary)) {
    throw new Error(`no panel service at ${binary}: build it with scripts/build.sh or set VORLANE_SERVICE_BIN`);
  }
  return binary;
}

function run(binary, args, input) {
  return new Promise((resolve, reject) => {
    const child = spawn(binary, args, { stdio: ['pipe', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk) => (stdout += chunk));
    child.stderr.on('data', (chunk) => (stderr += chunk));
    child.on('error', reject);
    child.on('close', (code) =>
      code === 0 ? resolve(stdout) : reject(new Error(`vorlane-service ${args[0]} exited ${code}: ${stderr.trim()}`))
    );
    child.stdin.end(input ?? '');
  });
}

export class ReferenceService {
  static async create() {
    const folder = await mkdtemp(path.join(tmpdir(), 'vorlane-service-page-'));
    return new ReferenceService(serviceBinary(), folder);
  }

  constructor(binary, folder) {
    this.binary = binary;
    this.folder = folder;
    this.db = path.join(folder, 'painel.db');
    this.process = null;
    this.url = null;
  }

  // Creates an account (the password goes in on standard input, never as an
  // argument) and resolves to its slug.
  async addAccount(user, password) {
    const printed = await run(this.binary, ['add-account', '--db', this.db, '--user', user], `${password}\n`);
    return printed.trim().split('\n').pop().trim();
  }

  addUnit(user, unit) {
    return run(this.binary, ['add-unit', '--db', this.db, '--user', user, '--unit', unit]);
  }

  putRecords(user, records) {
    return run(this.binary, ['put-records', '--db', this.db, '--user', user], JSON.stringify(records));
  }

  // Starts `serve` on a free loopback port and resolves once it listens.
  async serve({ allowOrigins }) {
    const args = [
      'serve',
      '--listen',
      '127.0.0.1:0',
      '--db',
      this.db,
      ...allowOrigins.flatMap((origin) => ['--allow-origin', origin]),
    ];
    this.process = spawn(this.binary, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    this.stderr = '';
    this.process.stderr.on('data', (chunk) => (this.stderr += chunk));
    let exitedEarly;
    const exited = new Promise((_, reject) => {
      exitedEarly = (code) => reject(new Error(`vorlane-service serve exited ${code}: ${this.stderr.trim()}`));
      this.process.once('exit', exitedEarly);
    });
    const listening = new Promise((resolve) => {
      createInterface({ input: this.process.stdout }).on('line', (line) => {
        const match = /^listening on (\S+)/.exec(line);
        if (match) resolve(match[1]);
      });
    });
    try {
      this.url = await Promise.race([listening, exited]);
    } finally {
      this.process.off('exit', exitedEarly);
    }
    return this.url;
  }

  // One request of the protocol, as any client on the machine would send it.
  async post(body) {
    const response = await fetch(this.url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
    return response.json();
  }

  async stop() {
    if (this.process && this.process.exitCode === null) {
      const ended = new Promise((resolve) => this.process.once('exit', resolve));
      this.process.kill('SIGTERM');
      await ended;
    }
    await rm(this.folder, { recursive: true, force: true });
  }
}
