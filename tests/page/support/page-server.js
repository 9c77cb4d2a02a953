// Serves the panel page directory over HTTP on loopback, the way the desktop
// shell serves its embedded copy: the page, its sibling files, the local Vue 2
// copy that the build adds under "vendor/" and the Roboto files it adds under
// "fonts/". A real origin gives the page working local storage and lets the
// panel service's CORS rules apply to it.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const ROOT = path.resolve(fileURLToPath(new URL('../../../', import.meta.url)));
export const PAGE_DIR = path.join(ROOT, 'src');
export const PAGE_FILE = path.join(PAGE_DIR, 'index.html');
export const VUE_FILE = path.join(ROOT, 'node_modules/vue/dist/vue.js');
export const FONT_DIR = path.join(ROOT, 'node_modules/@fontsource/roboto/files');
// The Roboto files the build embeds: these weights and subsets, named as the
// font package names them.
export const FONT_FILES = ['300', '400', '700', '900'].flatMap((weight) =>
  ['latin', 'latin-ext'].map((subset) => `roboto-${subset}-${weight}-normal.woff2`)
);
export const ARTIFACT_DIR = path.join(ROOT, 'test-artifacts/page');

const SERVICE_URL_MARKER = /(\/\*@service-url\*\/\s*)(["'])([^"']*)\2/;

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mp3': 'audio/mpeg',
  '.ico': 'image/x-icon',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
};

// The service address the page was written with: the string literal that
// follows the build marker.
export async function pageServiceUrl() {
  const match = SERVICE_URL_MARKER.exec(await readFile(PAGE_FILE, 'utf8'));
  if (!match) throw new Error('the page has no /*@service-url*/ constant');
  return match[3];
}

// Replaces the service address exactly as the build does, so a test can point
// the page at a service on an ephemeral port.
function withServiceUrl(html, serviceUrl) {
  if (!SERVICE_URL_MARKER.test(html)) throw new Error('the page has no /*@service-url*/ constant');
  return html.replace(SERVICE_URL_MARKER, (_, marker, quote) => `${marker}${quote}${serviceUrl}${quote}`);
}

async function fileFor(urlPath, serviceUrl) {
  if (urlPath === '/' || urlPath === '/index.html') {
    const html = await readFile(PAGE_FILE, 'utf8');
    return { body: serviceUrl ? withServiceUrl(html, serviceUrl) : html, type: CONTENT_TYPES['.html'] };
  }
  if (urlPath === '/vendor/vue-2.7.16.js') {
    return { body: await readFile(VUE_FILE), type: CONTENT_TYPES['.js'] };
  }
  const font = /^\/fonts\/([^/]+)$/.exec(urlPath);
  if (font) {
    return FONT_FILES.includes(font[1])
      ? { body: await readFile(path.join(FONT_DIR, font[1])), type: CONTENT_TYPES['.woff2'] }
      : null;
  }
  const file = path.join(PAGE_DIR, path.normalize(decodeURIComponent(urlPath)));
  if (!file.startsWith(PAGE_DIR + path.sep)) return null;
  try {
    const type = CONTENT_TYPES[path.extname(file)] ?? 'application/octet-stream';
    return { body: await readFile(file), type };
  } catch {
    return null;
  }
}

// Starts the server on an ephemeral loopback port. `serviceUrl`, when given,
// replaces the page's service address; `setServiceUrl(url)` changes it later,
// for a service that can only start once it knows the page's origin.
// Resolves to { origin, setServiceUrl(url), close() }.
export async function startPageServer({ serviceUrl } = {}) {
  let replacementUrl = serviceUrl;
  const server = createServer(async (request, response) => {
    const found = await fileFor(new URL(request.url, 'http://x').pathname, replacementUrl).catch(() => null);
    if (!found) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': found.type, 'Cache-Control': 'no-store' }).end(found.body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    setServiceUrl: (url) => {
      replacementUrl = url;
    },
    close: () =>
      new Promise((resolve) => {
        server.close(resolve);
        server.closeAllConnections();
      }),
  };
}
