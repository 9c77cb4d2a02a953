// The URL opener's page scripts in a DOM: the opener API object and the link
// interception's four steps. Run with `node --test` from the repository root.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { JSDOM, VirtualConsole } from 'jsdom';

const scriptsDir = fileURLToPath(new URL('../../src/lib/scripts/', import.meta.url));
const openerApi = readFileSync(scriptsDir + 'opener_api.js', 'utf8');
const linkInterception = readFileSync(scriptsDir + 'link_interception.js', 'utf8');

// A page of the shell's origin with a recording stand-in for the bridge.
function panelPage(body) {
  const dom = new JSDOM(`<!DOCTYPE html><body>${body}</body>`, {
    url: 'vorlane://localhost/index.html',
    runScripts: 'outside-only',
    // Clicks left to the "web view" would navigate, which jsdom only reports.
    virtualConsole: new VirtualConsole(),
  });
  const calls = [];
  // Arguments cross from the page's realm as JSON, so they compare as plain objects here.
  dom.window.__recordCall = (command, argsJson) => calls.push({ command, args: JSON.parse(argsJson) });
  dom.window.eval(`window.__VORLANE__ = { invoke(command, args) {
      window.__recordCall(command, JSON.stringify(args));
      return Promise.resolve(undefined);
    } };`);
  dom.window.eval(openerApi);
  dom.window.eval(linkInterception);
  return { window: dom.window, calls };
}

function click(window, selector, init = {}) {
  const event = new window.MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...init });
  window.document.querySelector(selector).dispatchEvent(event);
  return event;
}

const links = `
  <a id="blank" href="https://ubs.example.org/agenda" target="_blank"><span id="inner">agenda</span></a>
  <a id="same" href="https://ubs.example.org/agenda">agenda</a>
  <a id="mail" href="mailto:recepcao@ubs.example.org" target="_blank">mail</a>
  <a id="tel" href="tel:+5511999999999" target="_blank">tel</a>
  <a id="http" href="http://ubs.example.org/" target="_blank">http</a>
  <a id="file" href="file:///etc/hosts" target="_blank">file</a>
  <a id="own" href="/index.html?x=1" target="_blank">own</a>
  <a id="nohref" target="_blank">no address</a>
  <a id="cancelled" href="https://ubs.example.org/" target="_blank">cancelled</a>
`;

const cases = [
  { name: 'target _blank https', selector: '#blank', init: {}, opened: 'https://ubs.example.org/agenda' },
  { name: 'click inside the link', selector: '#inner', init: {}, opened: 'https://ubs.example.org/agenda' },
  { name: 'same window without modifiers', selector: '#same', init: {}, opened: null },
  { name: 'ctrl held', selector: '#same', init: { ctrlKey: true }, opened: 'https://ubs.example.org/agenda' },
  { name: 'shift held', selector: '#same', init: { shiftKey: true }, opened: 'https://ubs.example.org/agenda' },
  { name: 'meta held', selector: '#blank', init: { metaKey: true }, opened: null },
  { name: 'alt held', selector: '#blank', init: { altKey: true }, opened: null },
  { name: 'not the primary button', selector: '#blank', init: { button: 1 }, opened: null },
  { name: 'mailto', selector: '#mail', init: {}, opened: 'mailto:recepcao@ubs.example.org' },
  { name: 'tel', selector: '#tel', init: {}, opened: 'tel:+5511999999999' },
  { name: 'http', selector: '#http', init: {}, opened: 'http://ubs.example.org/' },
  { name: 'file is left to the web view', selector: '#file', init: {}, opened: null },
  { name: 'own origin is left to the web view', selector: '#own', init: {}, opened: null },
  { name: 'link without address', selector: '#nohref', init: {}, opened: null },
];

for (const row of cases) {
  test(`link interception: ${row.name}`, () => {
    const { window, calls } = panelPage(links);
    const event = click(window, row.selector, row.init);
    if (row.opened) {
      assert.equal(event.defaultPrevented, true);
      assert.deepEqual(calls, [{ command: 'opener:open_url', args: { url: row.opened } }]);
    } else {
      assert.equal(event.defaultPrevented, false);
      assert.deepEqual(calls, []);
    }
  });
}

test('link interception: a click the page already cancelled is left alone', () => {
  const { window, calls } = panelPage(links);
  window.document.querySelector('#cancelled').addEventListener('click', (e) => e.preventDefault());
  click(window, '#cancelled');
  assert.deepEqual(calls, []);
});

test('opener API: names and arguments of the three operations', async () => {
  const { window, calls } = panelPage('');
  const opener = window.__VORLANE__.opener;
  await opener.openUrl('https://example.org/');
  await opener.revealItemInDir('/tmp/a.txt');
  await opener.revealItemInDir(['/tmp/a.txt', '/tmp/b.txt']);
  await opener.openPath('/tmp/a.txt');
  assert.deepEqual(calls, [
    { command: 'opener:open_url', args: { url: 'https://example.org/' } },
    { command: 'opener:reveal_item_in_dir', args: { paths: ['/tmp/a.txt'] } },
    { command: 'opener:reveal_item_in_dir', args: { paths: ['/tmp/a.txt', '/tmp/b.txt'] } },
    { command: 'opener:open_path', args: { path: '/tmp/a.txt' } },
  ]);
  assert.equal(Object.isFrozen(opener), true);
});
