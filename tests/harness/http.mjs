// Loopback HTTP servers for the end-to-end tests: a scripted fake of the panel
// service, a collector for the fixture page's reports, and plain pages (for
// example a foreign page to put in an iframe).
import { createServer } from 'node:http';
import { waitFor } from './process.mjs';

// Wall-clock time in milliseconds with sub-millisecond steps. Date.now() and
// the shell's g_get_real_time() read the same system clock, so the figures of
// both sides can be subtracted.
export const wallClockMs = () => performance.timeOrigin + performance.now();

// Starts a server on a free loopback port. `handler(record)` returns
// { status, headers, body, sent } (body a string, Buffer or JSON-able value;
// `sent(payload)` is called once the answer is written) or nothing for 404.
// Every request is recorded in `requests` with its method, url, headers,
// body text and `arrivedAt` (wallClockMs). `port` picks a fixed loopback
// port instead of a free one (for the page's baked-in service).
export async function startHttpServer(handler, { port: wantedPort = 0 } = {}) {
  const requests = [];
  const server = createServer(async (request, response) => {
    const arrivedAt = wallClockMs();
    const chunks = [];
    for await (const chunk of request) chunks.push(chunk);
    const body = Buffer.concat(chunks).toString('utf8');
    const record = { method: request.method, url: request.url, headers: request.headers, body, arrivedAt };
    requests.push(record);
    let answer;
    try {
      answer = (await handler(record)) ?? { status: 404, body: 'not found' };
    } catch (error) {
      answer = { status: 500, body: String(error) };
    }
    let payload = answer.body ?? '';
    const headers = { ...(answer.headers ?? {}) };
    if (typeof payload !== 'string' && !Buffer.isBuffer(payload)) {
      payload = JSON.stringify(payload);
      headers['Content-Type'] ??= 'application/json; charset=utf-8';
    }
    response.writeHead(answer.status ?? 200, headers);
    response.end(payload, () => answer.sent?.(payload));
  });
  await new Promise((resolve, reject) => {
    server.once('error', (error) => reject(new Error(`cannot listen on 127.0.0.1:${wantedPort}: ${error.message}`)));
    server.listen(wantedPort, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  return {
    port,
    origin: `http://127.0.0.1:${port}`,
    requests,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}

function corsHeaders(record) {
  return {
    'Access-Control-Allow-Origin': record.headers.origin ?? '*',
    'Access-Control-Allow-Methods': 'POST, OPTIONS',
    'Access-Control-Allow-Headers': 'Content-Type',
    Vary: 'Origin',
  };
}

// The test runner of the fixture page (shell/tests/fixtures/page): the page
// POSTs reports ({ name, ... }) to "/report", long-polls "/poll" for code to
// run and POSTs its outcome to "/result". `evaluate(code)` runs `code` as the
// body of an async function in the page and resolves with its return value
// (JSON), or rejects with the page's error text. CORS is open because the
// page's origin is the shell's own scheme.
export async function startPageRunner() {
  const reports = [];
  const tasks = [];
  const waiting = new Map();
  let nextId = 1;
  let parked = null;
  const server = await startHttpServer(async (record) => {
    const headers = corsHeaders(record);
    if (record.method === 'OPTIONS') return { status: 204, headers };
    if (record.url === '/report' && record.method === 'POST') {
      reports.push({ ...JSON.parse(record.body), origin: record.headers.origin });
      return { status: 204, headers };
    }
    if (record.url === '/result' && record.method === 'POST') {
      const result = JSON.parse(record.body);
      waiting.get(result.id)?.(result);
      waiting.delete(result.id);
      return { status: 204, headers };
    }
    if (record.url === '/poll') {
      if (!tasks.length) {
        await new Promise((resolve) => {
          parked = resolve;
          setTimeout(resolve, 1000);
        });
        parked = null;
      }
      const task = tasks.shift();
      return task ? { headers, body: task } : { status: 204, headers };
    }
    return undefined;
  });
  const runner = {
    ...server,
    reports,
    url: server.origin,
    waitForReport: (name, options) =>
      waitFor(() => reports.find((report) => report.name === name), {
        what: `the page's report "${name}"`,
        ...options,
      }),
    evaluate: (code, { timeoutMs = 30000 } = {}) =>
      new Promise((resolve, reject) => {
        const id = nextId++;
        const timer = setTimeout(() => {
          waiting.delete(id);
          reject(new Error(`the page did not run: ${code}`));
        }, timeoutMs);
        waiting.set(id, (result) => {
          clearTimeout(timer);
          if (result.ok) resolve(result.value);
          else reject(Object.assign(new Error(result.error), { pageError: result.error }));
        });
        tasks.push({ id, code });
        parked?.();
      }),
  };
  return runner;
}

// Serves fixed pages: `pages` maps a path to HTML text.
export async function startPageServer(pages) {
  return startHttpServer((record) => {
    const html = pages[record.url.split('?')[0]];
    return html === undefined ? undefined : { headers: { 'Content-Type': 'text/html; charset=utf-8' }, body: html };
  });
}
