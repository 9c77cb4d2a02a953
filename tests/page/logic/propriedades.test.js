// Property tests: 100,000 random attendance records, malformed in every way the service could
// send them (missing fields, wrong JSON types, nulls, huge and negative numbers, odd strings, bad
// dates, repeated ids, unknown statuses), go through the page's own ordering, call detection and
// formatting helpers, polls of up to 60 records at a time. Each property is checked against a
// rule written here from the panel's documented behaviour, not against the page's own helpers.
//
// The generator is seeded. The seed is printed; VORLANE_SEMENTE=<seed> replays a run.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { abrirPainel } from '../support/pagina.js';

const TOTAL_REGISTROS = 100000;
const SEMENTE = process.env.VORLANE_SEMENTE
  ? Number(process.env.VORLANE_SEMENTE) >>> 0
  : (Date.now() ^ Math.floor(Math.random() * 0x100000000)) >>> 0;
console.log(`semente: ${SEMENTE} (VORLANE_SEMENTE=${SEMENTE} repete esta execução)`);

// mulberry32: small, fast and good enough to spread test cases.
function gerador(semente) {
  let estado = semente >>> 0;
  const proximo = () => {
    estado = (estado + 0x6d2b79f5) >>> 0;
    let t = estado;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const inteiro = (min, max) => min + Math.floor(proximo() * (max - min + 1));
  const um = (lista) => lista[Math.floor(proximo() * lista.length)];
  const chance = (p) => proximo() < p;
  return { proximo, inteiro, um, chance };
}

const r = gerador(SEMENTE);

// ---------------------------------------------------------------------------
// Values as the service could send them. A generated field is either absent or a JSON value;
// records travel as JSON text and are parsed in the page's own window, as an answer would be.
// ---------------------------------------------------------------------------

const AUSENTE = Symbol('ausente');

const textosEstranhos = [
  '', ' ', '\t\n', '😀', 'José da Silva', 'ÁÉÍÓÚ ção', '<b>negrito</b>', '{{ 1 + 1 }}', 'null',
  'undefined', 'NaN', '0', '-0', '\u0000', '\u202e', 'ß', 'ﬀ', 'a'.repeat(300), '__proto__', 'constructor',
];
// Objects whose conversion to text misbehaves: JSON can carry a "toString" or "valueOf" field.
const objetosEstranhos = [
  {}, [], [61], [1, 2], { a: 1 }, { toString: 1 }, { valueOf: 'x', toString: null }, JSON.parse('{"__proto__": 5}'),
  { toString: 'ALTA' }, [[]], [null],
];

function valorEstranho() {
  switch (r.inteiro(0, 6)) {
    case 0: return null;
    case 1: return r.chance(0.5);
    case 2: return r.um(textosEstranhos);
    case 3: return r.um(objetosEstranhos);
    // 9007199254740993 is past what a double holds exactly, on purpose.
    // eslint-disable-next-line no-loss-of-precision
    case 4: return r.um([1e308, -1e308, 5e-324, 9007199254740993, -0, 1e21, 123456789012345680000]);
    case 5: return r.inteiro(-1000, 1000) / r.um([1, 3, 10]);
    default: return AUSENTE;
  }
}

// Whole numbers as numbers or texts, with blanks, signs, fractions and trailing words.
function numeroComoServico(min, max) {
  const n = r.inteiro(min, max);
  switch (r.inteiro(0, 9)) {
    case 0: return String(n);
    case 1: return ` ${n} `;
    case 2: return `${n} anos`;
    case 3: return `${n}.${r.inteiro(0, 9)}`;
    case 4: return n + r.inteiro(1, 9) / 10;
    case 5: return (n >= 0 ? '+' : '') + n;
    case 6: return valorEstranho();
    case 7: return '9'.repeat(r.inteiro(16, 30));
    default: return n;
  }
}

function variarCaixa(texto) {
  const espacos = () => r.um(['', '', ' ', '  ', '\t', '\n', '\u00a0']);
  let variado = texto;
  if (r.chance(0.3)) variado = variado.toLowerCase();
  // Each chance() is a new draw, so the second branch does run.
  // eslint-disable-next-line no-dupe-else-if
  else if (r.chance(0.3)) variado = [...variado].map((c) => (r.chance(0.5) ? c.toLowerCase() : c)).join('');
  return espacos() + variado + espacos();
}

const STATUS = ['AGUARDANDO', 'EM ESCUTA INICIAL', 'EM ATENDIMENTO', 'ATENDIMENTO REALIZADO',
  'NÃO AGUARDOU ATENDIMENTO', 'DESISTIU', 'NAO AGUARDOU ATENDIMENTO', 'EM  ATENDIMENTO', 'TRIADO', ''];
function status() {
  return r.chance(0.85) ? variarCaixa(r.um(STATUS)) : valorEstranho();
}

const CLASSIFICACOES = ['ALTA', 'INTERMEDIÁRIA', 'BAIXA', 'NÃO CLASSIFICADO', 'INTERMEDIARIA', 'VERMELHO'];
function classificacao() {
  return r.chance(0.85) ? variarCaixa(r.um(CLASSIFICACOES)) : valorEstranho();
}

const CODIGOS = ['CRP', 'CFO', 'CRM', 'COREN', 'CRF', 'CRN', 'CREFITO', 'CRESS', 'MED', 'PSI', 'ODO', 'ENF',
  'FAR', 'NUT', 'FIS', 'SER', 'XYZ', '', ' CRM', 'crm', 'Med'];
function codigo() {
  return r.chance(0.85) ? r.um(CODIGOS) : valorEstranho();
}

const UNIDADES = ['UBS Vila Nova', 'Posto Central', 'UBS Vila Nova ', 'ubs vila nova', 'UBS São João'];
function unidade() {
  return r.chance(0.9) ? r.um(UNIDADES) : valorEstranho();
}

const dois = (n) => String(n).padStart(2, '0');

// An arrival text with what the rules say it means: `instante` in ms since the epoch, 0 for a
// missing arrival, 'ilegivel' for one no parser reads, or 'livre' where reading it is left to the
// implementer (forms other than the service's own, non-text values); `hora` is the HH:MM:SS the
// arrival line must show, when it is known.
function chegada() {
  const ano = 2025;
  const mes = r.inteiro(1, 12);
  const dia = r.inteiro(1, 28);
  const hora = r.inteiro(0, 23);
  const minuto = r.inteiro(0, 59);
  const segundo = r.inteiro(0, 59);
  const hhmmss = `${dois(hora)}:${dois(minuto)}:${dois(segundo)}`;
  switch (r.inteiro(0, 11)) {
    case 0: return { valor: AUSENTE, instante: 0, hora: '--:--' };
    case 1: return { valor: null, instante: 0, hora: '--:--' };
    case 2: return { valor: '', instante: 0, hora: '--:--' };
    case 3: return { valor: `${ano}-02-30 ${dois(hora)}:00:00`, instante: 'ilegivel', hora: '--:--' };
    case 4: return { valor: `${ano}-${dois(mes)}-${dois(dia)} 25:${dois(minuto)}:00`, instante: 'ilegivel', hora: '--:--' };
    case 5: return { valor: r.um(['ontem de manhã', 'amanhã', '14/03/2025 08:00', '--', 'x y z']), instante: 'ilegivel', hora: '--:--' };
    case 6: return { valor: valorEstranho(), instante: 'livre' };
    case 7: return { valor: `${ano}-${dois(mes)}-${dois(dia)}T${hhmmss}Z`, instante: 'livre' };
    default: {
      // The same few minutes again and again, so that equal arrivals are common.
      const igual = r.chance(0.3);
      const [h, m, s] = igual ? [8, 0, r.inteiro(0, 2)] : [hora, minuto, segundo];
      const d = igual ? 14 : dia;
      const mesUsado = igual ? 3 : mes;
      const texto = `${ano}-${dois(mesUsado)}-${dois(d)} ${dois(h)}:${dois(m)}:${dois(s)}`;
      return {
        valor: texto,
        instante: new Date(ano, mesUsado - 1, d, h, m, s).getTime(),
        hora: `${dois(h)}:${dois(m)}:${dois(s)}`,
        comoEnviada: `${dois(h)}:${dois(m)}:${dois(s)}`,
      };
    }
  }
}

// One record as JSON text, and what the rules say about its arrival.
function registro(idsUsados) {
  const campos = {};
  const por = (nome, valor) => {
    if (valor !== AUSENTE) campos[nome] = valor;
  };
  // Ids repeat within and across polls, as the same visit comes back in every poll.
  let id;
  if (idsUsados.length > 0 && r.chance(0.5)) id = r.um(idsUsados);
  else id = r.chance(0.8) ? (r.chance(0.6) ? r.inteiro(1, 400) : String(r.inteiro(1, 400))) : valorEstranho();
  idsUsados.push(id);
  por('id_atendimento', id);
  por('nome_paciente', r.chance(0.8) ? r.um(textosEstranhos.slice(3, 7)) : valorEstranho());
  por('status_atendimento', status());
  por('idade', r.chance(0.9) ? numeroComoServico(-5, 110) : valorEstranho());
  por('prioridade_risco', r.chance(0.9) ? numeroComoServico(-3, 14) : valorEstranho());
  por('classificacao_risco', classificacao());
  const dt = chegada();
  por('dt_inicio', dt.valor);
  por('unidade_saude', unidade());
  por('tipo_atendimento', codigo());
  if (r.chance(0.1)) por('campo_extra', valorEstranho());
  return { json: JSON.stringify(campos), dt };
}

// ---------------------------------------------------------------------------
// The rules, written out independently of the page's helpers.
// ---------------------------------------------------------------------------

// Text form of a value; null when JavaScript itself cannot make one.
function comoTexto(valor) {
  if (valor === undefined || valor === null) return '';
  try {
    return String(valor);
  } catch {
    return null;
  }
}

// The id's text form, as call keys are built: String(), so a missing id reads "undefined".
function textoDoId(valor) {
  try {
    return String(valor);
  } catch {
    return '';
  }
}

const BRANCO = /\s/;
// The leading integer: blanks, an optional sign, decimal digits; 0 without digits.
function inteiroDoInicio(valor) {
  const texto = comoTexto(valor) ?? '';
  let i = 0;
  while (i < texto.length && BRANCO.test(texto[i])) i += 1;
  let sinal = '';
  if (texto[i] === '+' || texto[i] === '-') sinal = texto[i++];
  let digitos = '';
  while (i < texto.length && texto[i] >= '0' && texto[i] <= '9') digitos += texto[i++];
  return digitos === '' ? 0 : Number(sinal + digitos) + 0; // + 0 folds -0 into 0
}

function statusNormalizado(valor) {
  return (comoTexto(valor) ?? '').toUpperCase().trim();
}

const FINALIZADOS = new Set(['ATENDIMENTO REALIZADO', 'NÃO AGUARDOU ATENDIMENTO', 'DESISTIU']);
const ehObjetoJson = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

function elegivel(p, unidadeNome, chamada) {
  if (!ehObjetoJson(p)) return false;
  if (unidadeNome && p.unidade_saude !== unidadeNome) return false;
  if (FINALIZADOS.has(statusNormalizado(p.status_atendimento))) return false;
  return !(chamada && p.id_atendimento === chamada.id_atendimento);
}

// The screen age: a number, or a text that is wholly a decimal number apart from blanks; blank
// text and null are 0; anything else is no number.
function idadeNaTela(valor) {
  if (valor === null) return 0;
  if (typeof valor === 'number') return valor;
  if (typeof valor === 'string') {
    if (valor.trim() === '') return 0;
    return /^\s*[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?\s*$/i.test(valor) ? Number(valor) : NaN;
  }
  return NaN;
}

const CORES = new Set(['#d32f2f', '#fbc02d', '#388e3c', '#1976d2']);
const PARES_DE_CLASSES = new Map([
  ['ALTA', ['risco-vermelho', 'bg-vermelho']],
  ['INTERMEDIÁRIA', ['risco-amarelo', 'bg-amarelo']],
  ['BAIXA', ['risco-verde', 'bg-verde']],
]);
const DESTINOS = new Map(Object.entries({
  CRP: 'CONSULTÓRIO DE PSICOLOGIA', PSI: 'CONSULTÓRIO DE PSICOLOGIA',
  CFO: 'CONSULTÓRIO DE ODONTOLOGIA', ODO: 'CONSULTÓRIO DE ODONTOLOGIA',
  CRM: 'CONSULTÓRIO MÉDICO', MED: 'CONSULTÓRIO MÉDICO',
  COREN: 'CONSULTÓRIO DE ENFERMAGEM', ENF: 'CONSULTÓRIO DE ENFERMAGEM',
  CRF: 'CONSULTÓRIO DE FARMÁCIA', FAR: 'CONSULTÓRIO DE FARMÁCIA',
  CRN: 'CONSULTÓRIO DE NUTRIÇÃO', NUT: 'CONSULTÓRIO DE NUTRIÇÃO',
  CREFITO: 'CONSULTÓRIO DE FISIOTERAPIA', FIS: 'CONSULTÓRIO DE FISIOTERAPIA',
  CRESS: 'CONSULTÓRIO DE SERVIÇO SOCIAL', SER: 'CONSULTÓRIO DE SERVIÇO SOCIAL',
}));
const destinoConsultorio = (codigo) =>
  (typeof codigo === 'string' && DESTINOS.get(codigo.toUpperCase())) || 'CONSULTÓRIO';

// ---------------------------------------------------------------------------

let painel;
let w;
before(async () => {
  painel = await abrirPainel();
  w = painel.window;
});
after(() => painel.fechar());

function falha(mensagem, contexto) {
  assert.fail(`${mensagem} (semente ${SEMENTE})\n${JSON.stringify(contexto, null, 1).slice(0, 4000)}`);
}

// Whether `lista` holds exactly the records of `esperados`, each once, in any order.
function ehPermutacao(lista, esperados) {
  const contagem = new Map();
  for (const p of esperados) contagem.set(p, (contagem.get(p) || 0) + 1);
  for (const p of lista) contagem.set(p, (contagem.get(p) || 0) - 1);
  return lista.length === esperados.length && [...contagem.values()].every((n) => n === 0);
}

// The ordering rule for two records at positions i < j of the shown list: the key that decides.
function verificarPar(lista, i, j, chegadas, classesSemOrdem) {
  const a = lista[i];
  const b = lista[j];
  const riscoA = inteiroDoInicio(a.prioridade_risco);
  const riscoB = inteiroDoInicio(b.prioridade_risco);
  if (riscoA !== riscoB) {
    if (riscoA < riscoB) falha(`risco ${riscoA} antes de ${riscoB}`, { i, j, a, b });
    return;
  }
  const idosoA = inteiroDoInicio(a.idade) >= 60;
  const idosoB = inteiroDoInicio(b.idade) >= 60;
  if (idosoA !== idosoB) {
    if (!idosoA) falha('não idoso antes de idoso com o mesmo risco', { i, j, a, b });
    return;
  }
  // Arrivals order a group only when every arrival in it is readable and fixed by the rules.
  if (classesSemOrdem.has(`${riscoA}|${idosoA}`)) return;
  const ca = chegadas.get(a);
  const cb = chegadas.get(b);
  if (ca.instante > cb.instante) falha('chegada posterior antes da anterior', { i, j, a, b, ca, cb });
  if (ca.instante === cb.instante && ca.posicao > cb.posicao) {
    falha('empate fora da ordem do serviço', { i, j, a, b, ca, cb });
  }
}

test(`${TOTAL_REGISTROS} malformed records: ordering, call detection and formatting never fail`, async (t) => {
  t.diagnostic(`semente ${SEMENTE}`);
  const app = painel.app;
  const { montarListaOrdenada, formatarHoraChegada, horaComoEnviada, textoStatusTag, classeRisco, classeTag,
    corRiscoHex, temBannerPrioridade, mapearTipoAtendimento } = w;

  // Detection keeps its state across polls, on the page and in the model alike.
  let anteriores = new Map();
  let historico = [];
  const reiniciarDeteccao = (unidadeNome) => {
    app.config = { slug: 'ubs-demo', unidadeNome };
    // As while an announcement plays: every detected call stays in the queue, where it is checked.
    app.estaFalando = true;
    app.pacientesAnterior = Object.create(null);
    app.historicoVoz = { chaves: [] };
    app.filaAudio = [];
    // An announcement in progress holds the queue, so every call detected stays in it to be
    // compared with the rule; on an idle panel detection would put the first one on screen.
    app.estaFalando = true;
    anteriores = new Map();
    historico = [];
  };
  let unidadeNome = null;
  reiniciarDeteccao(unidadeNome);

  let gerados = 0;
  let listas = 0;
  let chamadas = 0;
  let idsUsados = [];
  while (gerados < TOTAL_REGISTROS) {
    if (r.chance(0.05)) {
      unidadeNome = r.um([null, '', 'UBS Vila Nova', 'Posto Central']);
      idsUsados = [];
      reiniciarDeteccao(unidadeNome);
    }
    const tamanho = Math.min(r.inteiro(0, 60), TOTAL_REGISTROS - gerados);
    const gerado = Array.from({ length: tamanho }, () => registro(idsUsados));
    gerados += tamanho;
    if (idsUsados.length > 500) idsUsados = idsUsados.slice(-100);
    // Parsed in the page's window, as the service's answer would be; now and then something
    // that is not a record at all slips into the list.
    const registros = w.JSON.parse(`[${gerado.map((g) => g.json).join(',')}]`);
    const chegadas = new Map();
    registros.forEach((p, posicao) => chegadas.set(p, { ...gerado[posicao].dt, posicao }));
    if (r.chance(0.1)) registros.splice(r.inteiro(0, registros.length), 0, r.um([null, 7, 'x', [], true]));

    // The call on screen: none, a copy of a listed record, or an id that matches nothing.
    let chamada = null;
    const objetos = registros.filter(ehObjetoJson);
    if (objetos.length > 0 && r.chance(0.5)) chamada = { ...r.um(objetos), destino: 'SALA DE TRIAGEM' };
    else if (r.chance(0.2)) chamada = { id_atendimento: r.um([String(r.inteiro(1, 400)), r.inteiro(1, 400), null]) };

    // --- The waiting list --------------------------------------------------------------------
    const lista = montarListaOrdenada(registros, unidadeNome, chamada);
    listas += 1;
    const esperados = registros.filter((p) => elegivel(p, unidadeNome, chamada));
    if (!ehPermutacao(lista, esperados)) {
      falha('a lista não é uma permutação dos registros elegíveis', { unidadeNome, chamada, lista, esperados });
    }

    const classesSemOrdem = new Set();
    for (const p of lista) {
      const instante = chegadas.get(p).instante;
      if (instante === 'ilegivel' || instante === 'livre') {
        classesSemOrdem.add(`${inteiroDoInicio(p.prioridade_risco)}|${inteiroDoInicio(p.idade) >= 60}`);
      }
    }
    for (let i = 0; i + 1 < lista.length; i += 1) verificarPar(lista, i, i + 1, chegadas, classesSemOrdem);
    for (let k = 0; k < lista.length; k += 1) {
      const i = r.inteiro(0, lista.length - 1);
      const j = r.inteiro(0, lista.length - 1);
      if (i !== j) verificarPar(lista, Math.min(i, j), Math.max(i, j), chegadas, classesSemOrdem);
    }

    // --- What each card shows -----------------------------------------------------------------
    lista.forEach((p, i) => {
      const dt = chegadas.get(p);
      const hora = formatarHoraChegada(p.dt_inicio);
      if (!/^\d\d:\d\d:\d\d$/.test(hora) && hora !== '--:--') falha(`hora de chegada ${hora}`, p);
      if (dt.hora !== undefined && hora !== dt.hora) falha(`hora de chegada ${hora}, esperada ${dt.hora}`, p);
      const enviada = horaComoEnviada(p.dt_inicio);
      if (typeof enviada !== 'string') falha('hora como enviada não é texto', p);
      if (dt.comoEnviada !== undefined && enviada !== dt.comoEnviada) falha(`hora como enviada ${enviada}`, p);
      const tag = textoStatusTag(p.status_atendimento);
      if (typeof tag !== 'string' || tag === '') falha('etiqueta de status vazia', p);
      if ((p.status_atendimento ?? '') === '' && tag !== 'AGUARDANDO') falha(`etiqueta ${tag} sem status`, p);
      const [risco, etiqueta] = PARES_DE_CLASSES.get(statusNormalizado(p.classificacao_risco)) || ['risco-azul', 'bg-azul'];
      if (classeRisco(p) !== risco || classeTag(p) !== etiqueta) falha('cor do cartão', p);
      if (!CORES.has(corRiscoHex(p.prioridade_risco))) falha('cor da faixa', p);
      const banner = Boolean(temBannerPrioridade(lista, i));
      const idade = idadeNaTela(p.idade);
      const esperado = idade >= 60 && (i === 0 || idadeNaTela(lista[i - 1].idade) < 60);
      if (banner !== esperado) falha(`faixa de prioridade ${banner}`, { i, p, anterior: lista[i - 1] });
    });

    // --- Call detection, as one poll ----------------------------------------------------------
    const filaAntes = app.filaAudio.length;
    app.detectarNovasChamadas(registros);
    const esperadas = [];
    for (const p of registros) {
      if (!ehObjetoJson(p) || (unidadeNome && p.unidade_saude !== unidadeNome)) continue;
      const id = textoDoId(p.id_atendimento);
      const atual = statusNormalizado(p.status_atendimento);
      const anterior = anteriores.has(id) ? anteriores.get(id) : '';
      if (atual !== anterior && atual !== '') {
        const tipo = { 'EM ESCUTA INICIAL': 'TRIAGEM', 'EM ATENDIMENTO': 'CONSULTORIO' }[atual];
        if (tipo && !historico.includes(`${id}_${tipo}`)) {
          esperadas.push({ p, destino: tipo === 'TRIAGEM' ? 'SALA DE TRIAGEM' : destinoConsultorio(p.tipo_atendimento) });
          historico = historico.concat(`${id}_${tipo}`).slice(-200);
        }
      }
      anteriores.set(id, atual);
    }
    const novas = app.filaAudio.slice(filaAntes);
    if (novas.length !== esperadas.length ||
        novas.some((item, k) => item.p !== esperadas[k].p || item.destino !== esperadas[k].destino)) {
      falha('chamadas detectadas diferem da regra', {
        unidadeNome, novas: novas.map((n) => n.destino), esperadas: esperadas.map((e) => e.destino), registros,
      });
    }
    assert.deepEqual([...app.historicoVoz.chaves], historico, `histórico de voz (semente ${SEMENTE})`);
    for (const item of novas) {
      if (mapearTipoAtendimento(item.p.tipo_atendimento) !== destinoConsultorio(item.p.tipo_atendimento)) {
        falha('destino do consultório', item.p);
      }
    }
    chamadas += novas.length;
    // The queue is not played here; keep it short.
    if (app.filaAudio.length > 1000) app.filaAudio = [];
  }
  t.diagnostic(`${gerados} registros em ${listas} listas, ${chamadas} chamadas detectadas`);
  assert.deepEqual(painel.erros, [], `erros na página (semente ${SEMENTE})`);
});

test('malformed records on screen: the panel keeps drawing every card', async () => {
  const app = painel.app;
  app.config = { slug: 'ubs-demo', unidadeNome: null };
  app.chamadaMaisRecente = null;
  for (let rodada = 0; rodada < 40; rodada += 1) {
    const idsUsados = [];
    const gerado = Array.from({ length: r.inteiro(0, 40) }, () => registro(idsUsados));
    app.pacientes = w.JSON.parse(`[${gerado.map((g) => g.json).join(',')}]`);
    const lista = app.listaOrdenada;
    if (!ehPermutacao(lista, app.pacientes.filter((p) => elegivel(p, null, null)))) {
      falha('a lista da tela não é uma permutação dos registros elegíveis', app.pacientes);
    }
    await app.$nextTick();
    const cartoes = painel.document.querySelectorAll('.card').length;
    assert.equal(cartoes, lista.length, `cartões na tela (semente ${SEMENTE}): ${JSON.stringify(app.pacientes).slice(0, 2000)}`);
  }
  // Vue reports render errors on the console; repeated ids only warn about list keys, which the
  // list does not use.
  assert.deepEqual(painel.erros, [], `erros na página (semente ${SEMENTE})`);
});
