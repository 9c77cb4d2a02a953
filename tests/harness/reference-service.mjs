// The reference panel service run from its own executable, with a database
// of its own in a temporary folder, set up through its administration
// commands (which also work while it is stopped).
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { HISTORY_KEY, PANEL_PASSWORD, PANEL_UNIT, PANEL_USER } from './panel-service.mjs';
import { run, startProcess, waitFor } from './process.mjs';
import { SERVICE_PORT, repoRoot, requireBinary } from './shell.mjs';

// The executable from VORLANE_SERVICE_BIN, or from the release build that
// scripts/build.sh makes.
export const SERVICE_BIN = process.env.VORLANE_SERVICE_BIN ?? join(repoRoot, 'build/service/vorlane-service');
// The tests' own build of the service beside it, whose panel table reads the
// time from a file; the product's executable has no such way in.
export const SERVICE_TEST_CLOCK_BIN = join(dirname(SERVICE_BIN), 'vorlane-service-test-clock');

export class ReferenceService {
  // Options:
  //   port      the loopback port to serve on (default the page's baked-in
  //             one; 0 for a free one)
  //   user, password, units  the account created with the database; with
  //             `user: null` none is, and addAccount makes them
  static async create({ port = SERVICE_PORT, user = PANEL_USER, password = PANEL_PASSWORD, units = [PANEL_UNIT] } = {}) {
    const service = new ReferenceService();
    service.folder = await mkdtemp(join(tmpdir(), 'vorlane-service-'));
    service.db = join(service.folder, 'service.db');
    service.requestedPort = port;
    if (user !== null) {
      await service.addAccount(user, password);
      for (const unit of units) await service.addUnit(user, unit);
    }
    return service;
  }

  async admin(args, input) {
    const result = await run(requireBinary(SERVICE_BIN), args, { env: process.env, input });
    if (result.code !== 0) throw new Error(`vorlane-service ${args[0]} failed (${result.code}): ${result.stderr}`);
    return result.stdout;
  }

  // Creates an account (the password goes in on standard input, never as an
  // argument), which later calls use by default, and resolves to its slug.
  async addAccount(user, password) {
    const printed = await this.admin(['add-account', '--db', this.db, '--user', user], `${password}\n`);
    this.user = user;
    this.slug = printed.trim().split('\n').pop().trim();
    return this.slug;
  }

  async addUnit(user, unit) {
    await this.admin(['add-unit', '--db', this.db, '--user', user, '--unit', unit]);
  }

  // Inserts or replaces records by id, whether or not the service is running.
  async putRecords(records, user = this.user) {
    await this.admin(['put-records', '--db', this.db, '--user', user], JSON.stringify(records));
  }

  // Starts serving, with `allowOrigins` as the CORS origins besides the
  // shell's own, `args` added to the command line (such as "--demo") and
  // `env` to the environment, and resolves once it accepts connections;
  // `readyAt` is the wall-clock time (ms) at which it said so, `url` its
  // protocol address. The demo account's slug, when printed, becomes `slug`.
  // With `testClock`, a file holding seconds since the epoch, the tests' own
  // build of the service runs, its panel table on that file's time.
  async start({ allowOrigins = [], args = [], env = {}, testClock = null } = {}) {
    const clockEnv = testClock ? { VORLANE_TEST_CLOCK_FILE: testClock } : {};
    const handle = startProcess(
      requireBinary(testClock ? SERVICE_TEST_CLOCK_BIN : SERVICE_BIN),
      [
        'serve',
        ...args,
        '--listen',
        `127.0.0.1:${this.requestedPort}`,
        '--db',
        this.db,
        ...allowOrigins.flatMap((origin) => ['--allow-origin', origin]),
      ],
      { env: { ...process.env, ...env, ...clockEnv } },
    );
    const listening = /listening on (http:\/\/127\.0\.0\.1:(\d+)\S*)/;
    await waitFor(() => listening.test(handle.stdout) || handle.exitStatus, {
      timeoutMs: 20000,
      intervalMs: 20,
      what: 'the reference service to listen',
    });
    if (handle.exitStatus) {
      throw new Error(`the reference service needs 127.0.0.1:${this.requestedPort}: ${handle.stderr}`);
    }
    this.readyAt = Date.now();
    const [, url, port] = listening.exec(handle.stdout);
    this.url = url;
    this.port = Number(port);
    this.slug ??= /\(slug ([0-9a-f]+)\)/.exec(handle.stdout)?.[1];
    this.handle = handle;
    return this;
  }

  async stop() {
    if (!this.handle) return null;
    const status = await this.handle.stop('SIGTERM');
    this.handle = null;
    return status;
  }

  // One request of the panel protocol, as any client on the machine would send it.
  async post(body) {
    const response = await fetch(this.url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
    return response.json();
  }

  // The call strip stored for the panel of all units.
  async strip() {
    const answer = await this.post({ acao: 'ler_dados_painel', slug: this.slug, tipo: HISTORY_KEY });
    assert.equal(answer.success, true, `history read: ${JSON.stringify(answer)}`);
    return answer.data;
  }

  // Stops the service and deletes its database.
  async remove() {
    await this.stop();
    await rm(this.folder, { recursive: true, force: true });
  }
}
