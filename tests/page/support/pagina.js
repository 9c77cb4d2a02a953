// Loads the panel page itself (src/index.html) into jsdom with its scripts running, a fake clock
// installed before any script runs, the fake service, the fake shell bridge and the recording
// speech fake. Vue comes from node_modules for the CDN address (and for the page's local
// fallback); the web font is answered empty.
//
//   const painel = await abrirPainel({ armazenado: { painel_v5: '{"slug":"ubs-demo",...}' } });
//   await painel.avancar(2000);
//   painel.app.listaOrdenada ...
//   const outro = await painel.reiniciar();   // same local storage, store, service and clock time

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { JSDOM, VirtualConsole, requestInterceptor } from 'jsdom';
import FakeTimers from '@sinonjs/fake-timers';

import { criarServicoFalso, instalarFetchFalso } from './servico-falso.js';
import { instalarShellFalso } from './shell-falso.js';
import { instalarFalaFalsa } from './fala-falsa.js';

// The panel runs in Brazil; every local time in the tests is read in that zone (no daylight saving).
process.env.TZ = 'America/Sao_Paulo';

const RAIZ = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const CAMINHO_PAGINA = path.join(RAIZ, 'src/index.html');
const VUE = fs.readFileSync(path.join(RAIZ, 'node_modules/vue/dist/vue.js'), 'utf8');

export const URL_CDN_VUE = 'https://cdn.jsdelivr.net/npm/vue@2/dist/vue.js';
export const URL_PAGINA = 'http://localhost/index.html';
export const URL_VUE_LOCAL = 'http://localhost/vendor/vue-2.7.16.js';

// A Monday morning in São Paulo.
export const AGORA_PADRAO = new Date('2025-03-14T08:00:00-03:00').getTime();

export function configuracaoArmazenada(slug, unidadeNome = null) {
  return JSON.stringify({ slug, unidadeNome });
}

// `opcoes`:
//   armazenado  local storage before the page loads, { chave: texto }
//   agora       the clock's start, ms since the epoch
//   servico     the fake service (a fresh default one otherwise)
//   shell       options of the fake shell ({ senha, salvarFalha }), or null for a plain browser
//   cdnFora     the CDN copy of Vue cannot be fetched
export async function abrirPainel(opcoes = {}) {
  const {
    armazenado = {},
    agora = AGORA_PADRAO,
    servico = criarServicoFalso(),
    shell = {},
    cdnFora = false,
  } = opcoes;

  const consola = [];
  const erros = [];
  const alertas = [];
  const recursos = [];
  const tocados = [];
  const telaCheia = { pedidos: 0, saidas: 0 };
  let relogio = null;

  const virtualConsole = new VirtualConsole();
  virtualConsole.on('log', (...partes) => consola.push(partes.join(' ')));
  virtualConsole.on('error', (...partes) => erros.push(partes.join(' ')));
  virtualConsole.on('jsdomError', (erro) => erros.push(String(erro && (erro.stack || erro.message))));

  const js = (texto) => new Response(texto, { headers: { 'Content-Type': 'application/javascript' } });
  const interceptor = requestInterceptor((pedido) => {
    recursos.push(pedido.url);
    if (pedido.url === URL_CDN_VUE) return cdnFora ? new Response('', { status: 503 }) : js(VUE);
    if (pedido.url === URL_VUE_LOCAL) return js(VUE);
    if (pedido.url.startsWith('https://fonts.googleapis.com/')) {
      return new Response('', { headers: { 'Content-Type': 'text/css' } });
    }
    return new Response('', { status: 404 });
  });

  const dom = new JSDOM(fs.readFileSync(CAMINHO_PAGINA, 'utf8'), {
    url: URL_PAGINA,
    runScripts: 'dangerously',
    resources: { interceptors: [interceptor] },
    virtualConsole,
    beforeParse(window) {
      relogio = FakeTimers.withGlobal(window).install({
        now: agora,
        toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'],
      });
      for (const [chave, valor] of Object.entries(armazenado)) window.localStorage.setItem(chave, valor);
      instalarFetchFalso(window, servico);
      if (shell) instalarShellFalso(window, shell);
      instalarFalaFalsa(window);
      window.alert = (texto) => alertas.push(String(texto));
      window.HTMLMediaElement.prototype.play = function play() {
        tocados.push({ src: this.getAttribute('src'), instante: window.Date.now() });
        // jsdom cannot decode audio; a rejected play() is what a missing chime looks like.
        return window.Promise.reject(new window.Error('NotSupportedError'));
      };
      // jsdom has no full-screen mode; this one follows the page's requests.
      let elementoTelaCheia = null;
      Object.defineProperty(window.document, 'fullscreenElement', { get: () => elementoTelaCheia });
      window.Element.prototype.requestFullscreen = function requestFullscreen() {
        telaCheia.pedidos += 1;
        elementoTelaCheia = this;
        return window.Promise.resolve();
      };
      window.document.exitFullscreen = () => {
        telaCheia.saidas += 1;
        elementoTelaCheia = null;
        return window.Promise.resolve();
      };
    },
  });

  const window = dom.window;
  await new Promise((resolve, reject) => {
    window.addEventListener('load', resolve);
    setTimeout(() => reject(new Error('a página não terminou de carregar')), 10000).unref();
  });
  // Let the promises of start-up (password read, first requests) settle without moving the clock.
  await relogio.tickAsync(0);
  if (!window.app || !window.app._isVue) throw new Error('o painel não iniciou: ' + erros.join('\n'));

  const painel = {
    dom,
    window,
    document: window.document,
    app: window.app,
    relogio,
    servico,
    consola,
    erros,
    alertas,
    recursos,
    tocados,
    telaCheia,
    get fala() {
      return window.__falaFalsa;
    },
    get shell() {
      return window.__shellFalso;
    },
    get armazenamento() {
      const copia = {};
      for (let i = 0; i < window.localStorage.length; i += 1) {
        const chave = window.localStorage.key(i);
        copia[chave] = window.localStorage.getItem(chave);
      }
      return copia;
    },
    agora() {
      return relogio.now;
    },
    // Moves the fake clock, running every timer and promise that falls due on the way.
    async avancar(ms) {
      await relogio.tickAsync(ms);
    },
    // Lets pending promises and Vue's re-render settle without moving the clock.
    async assentar() {
      await relogio.tickAsync(0);
    },
    async tecla(nome) {
      window.dispatchEvent(new window.KeyboardEvent('keydown', { key: nome, bubbles: true }));
      await relogio.tickAsync(0);
    },
    async clicar(seletorOuTexto) {
      const elemento = painel.elemento(seletorOuTexto);
      if (!elemento) throw new Error('nada para clicar: ' + seletorOuTexto);
      elemento.click();
      await relogio.tickAsync(0);
    },
    async digitar(seletor, texto) {
      const campo = painel.document.querySelector(seletor);
      campo.value = texto;
      campo.dispatchEvent(new window.Event('input', { bubbles: true }));
      await relogio.tickAsync(0);
    },
    // An element by CSS selector, or a button by its exact text.
    elemento(seletorOuTexto) {
      const botoes = [...painel.document.querySelectorAll('button')];
      return botoes.find((b) => b.textContent.trim() === seletorOuTexto) || painel.document.querySelector(seletorOuTexto);
    },
    texto(seletor) {
      const elemento = painel.document.querySelector(seletor);
      return elemento ? elemento.textContent.replace(/\s+/g, ' ').trim() : null;
    },
    textos(seletor) {
      return [...painel.document.querySelectorAll(seletor)].map((e) => e.textContent.replace(/\s+/g, ' ').trim());
    },
    fechar() {
      relogio.uninstall();
      window.close();
    },
    // Closes the page and opens it again on the same machine: local storage, password store,
    // service and clock time carry over.
    async reiniciar(mudancas = {}) {
      const armazenadoAgora = painel.armazenamento;
      const senha = window.__shellFalso ? window.__shellFalso.senha : undefined;
      const agoraAgora = relogio.now;
      painel.fechar();
      return abrirPainel({
        armazenado: armazenadoAgora,
        agora: agoraAgora,
        servico,
        shell: shell ? { ...shell, senha } : null,
        cdnFora,
        ...mudancas,
      });
    },
  };
  return painel;
}

// A Vue reactive value as plain JSON data, for deep comparisons.
export function simples(valor) {
  return JSON.parse(JSON.stringify(valor));
}

export { criarServicoFalso };
