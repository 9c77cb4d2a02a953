// The page's pure rules, called as the page defines them: names and keys, colours, times,
// ordering and banners, and records malformed in every way.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { abrirPainel, configuracaoArmazenada, simples } from '../support/pagina.js';

let painel;
let w;
before(async () => {
  painel = await abrirPainel();
  w = painel.window;
});
after(() => painel.fechar());

describe('unit token, history key and voice key', () => {
  const casos = [
    // [slug, unidadeNome, history key, voice key]
    ['abc', null, 'HISTORICO_GERAL', 'VOZ_abc_GERAL'],
    ['abc', '', 'HISTORICO_GERAL', 'VOZ_abc_GERAL'],
    [null, null, 'HISTORICO_GERAL', 'VOZ_demo_GERAL'],
    ['abc', 'UBS Vila Nova', 'HISTORICO_UBS_VILA_NOVA', 'VOZ_abc_UBS_VILA_NOVA'],
    ['abc', 'UBS São João', 'HISTORICO_UBS_S_O_JO_O', 'VOZ_abc_UBS_S_O_JO_O'],
    ['abc', 'Posto 3 - Centro', 'HISTORICO_POSTO_3___CENTRO', 'VOZ_abc_POSTO_3___CENTRO'],
    ['abc', 'ubs centro', 'HISTORICO_UBS_CENTRO', 'VOZ_abc_UBS_CENTRO'],
    ['abc', 'UBS CENTRO', 'HISTORICO_UBS_CENTRO', 'VOZ_abc_UBS_CENTRO'],
    // A character beyond the Basic Multilingual Plane is two UTF-16 code units.
    ['Ab', 'Posto 😀', 'HISTORICO_POSTO___', 'VOZ_Ab_POSTO___'],
  ];
  for (const [slug, unidadeNome, visual, voz] of casos) {
    test(`${slug} / ${unidadeNome}`, () => {
      painel.app.config = { slug, unidadeNome };
      assert.equal(painel.app.getKeyVisual(), visual);
      assert.equal(painel.app.getKeyVoz(), voz);
    });
  }
});

test('corRiscoHex', () => {
  const casos = [
    [10, '#d32f2f'], ['12', '#d32f2f'], [' 10 ', '#d32f2f'],
    [9.5, '#fbc02d'], [8, '#fbc02d'], ['8', '#fbc02d'],
    [7.9, '#388e3c'], [5, '#388e3c'],
    [4.9, '#1976d2'], [null, '#1976d2'], [undefined, '#1976d2'], ['alta', '#1976d2'], ['', '#1976d2'],
    ['10 pontos', '#1976d2'], [-3, '#1976d2'], [{}, '#1976d2'],
  ];
  for (const [valor, cor] of casos) assert.equal(w.corRiscoHex(valor), cor, `corRiscoHex(${JSON.stringify(valor)})`);
});

test('formatarHoraChegada reads the service form as local time on its own', () => {
  const casos = [
    ['2025-03-14 08:05:09', '08:05:09'],
    ['2025-03-14 23:59:59', '23:59:59'],
    ['2025-3-4 8:05:09', '08:05:09'],
    ['2025-03-14T08:05:09', '08:05:09'],
    ['2025-03-14 08:05', '08:05:00'],
    ['2025-03-14T11:05:09Z', '08:05:09'], // the engine's parser for other forms
    ['', '--:--'], [null, '--:--'], [undefined, '--:--'],
    ['ontem de manhã', '--:--'], ['2025-02-30 08:00:00', '--:--'], ['2025-03-14 25:00:00', '--:--'],
    [{}, '--:--'],
  ];
  for (const [texto, hora] of casos) assert.equal(w.formatarHoraChegada(texto), hora, `formatarHoraChegada(${JSON.stringify(texto)})`);
  // The explicit reading does not depend on the engine's parser at all.
  const parser = w.Date.parse;
  assert.equal(w.lerDataLocal('2025-03-14 08:05:09'), new Date('2025-03-14T08:05:09-03:00').getTime());
  assert.equal(parser, w.Date.parse);
});

test('numbers: leading integer for ordering, whole number for the screen', () => {
  const inteiros = [[8.7, 8], ['8.7', 8], [' -3x', -3], ['61 anos', 61], ['+5', 5], [null, 0], [undefined, 0], ['abc', 0], ['', 0], [{}, 0]];
  for (const [valor, esperado] of inteiros) assert.equal(w.inteiroInicial(valor), esperado, `inteiroInicial(${JSON.stringify(valor)})`);
  const telas = [[61, 61], [' 61 ', 61], ['', 0], ['  ', 0], [null, 0], [undefined, NaN], ['61 anos', NaN]];
  for (const [valor, esperado] of telas) assert.deepEqual(w.idadeTela(valor), esperado, `idadeTela(${JSON.stringify(valor)})`);
});

test('age text of the detail line: "1 ano" for a one-year-old, the age as received and "anos" otherwise', async () => {
  const casos = [
    [1, '1 ano'], ['1', '1 ano'], [' 1 ', ' 1  ano'], ['01', '01 ano'],
    [0, '0 anos'], [2, '2 anos'], [61, '61 anos'], [' 61 ', ' 61  anos'], [1.5, '1.5 anos'], [-1, '-1 anos'],
    ['1 ano', '1 ano anos'], ['61 anos', '61 anos anos'], ['', ' anos'], [null, ' anos'], [undefined, ' anos'],
    [[1], '[\n  1\n] anos'],
  ];
  for (const [idade, texto] of casos) assert.equal(w.textoIdade(idade), texto, `textoIdade(${JSON.stringify(idade)})`);

  const outro = await abrirPainel({ armazenado: { painel_v5: configuracaoArmazenada('ubs-demo') } });
  try {
    outro.servico.atendimentos = [
      { id_atendimento: 1, nome_paciente: 'Bebê', status_atendimento: 'AGUARDANDO', idade: 1 },
      { id_atendimento: 2, nome_paciente: 'Irmã', status_atendimento: 'AGUARDANDO', idade: '2' },
    ];
    await outro.avancar(2000);
    const detalhes = [...outro.document.querySelectorAll('.card-detalhes')].map((linha) => linha.lastElementChild.textContent);
    assert.deepEqual(detalhes, ['1 ano', '2 anos']);
  } finally {
    outro.fechar();
  }
});

test('risk classes by classification text', () => {
  const casos = [
    ['ALTA', 'risco-vermelho', 'bg-vermelho'],
    [' alta ', 'risco-vermelho', 'bg-vermelho'],
    ['intermediária', 'risco-amarelo', 'bg-amarelo'],
    ['INTERMEDIARIA', 'risco-azul', 'bg-azul'],
    ['Baixa', 'risco-verde', 'bg-verde'],
    ['NÃO CLASSIFICADO', 'risco-azul', 'bg-azul'],
    ['', 'risco-azul', 'bg-azul'],
    [undefined, 'risco-azul', 'bg-azul'],
    [7, 'risco-azul', 'bg-azul'],
  ];
  for (const [classificacao, risco, tag] of casos) {
    const registro = { classificacao_risco: classificacao };
    assert.equal(w.classeRisco(registro), risco, String(classificacao));
    assert.equal(w.classeTag(registro), tag, String(classificacao));
  }
});

test('mapearTipoAtendimento', () => {
  const casos = [
    ['CRP', 'CONSULTÓRIO DE PSICOLOGIA'], ['CFO', 'CONSULTÓRIO DE ODONTOLOGIA'], ['CRM', 'CONSULTÓRIO MÉDICO'],
    ['COREN', 'CONSULTÓRIO DE ENFERMAGEM'], ['CRF', 'CONSULTÓRIO DE FARMÁCIA'], ['CRN', 'CONSULTÓRIO DE NUTRIÇÃO'],
    ['CREFITO', 'CONSULTÓRIO DE FISIOTERAPIA'], ['CRESS', 'CONSULTÓRIO DE SERVIÇO SOCIAL'],
    ['MED', 'CONSULTÓRIO MÉDICO'], ['PSI', 'CONSULTÓRIO DE PSICOLOGIA'], ['ODO', 'CONSULTÓRIO DE ODONTOLOGIA'],
    ['ENF', 'CONSULTÓRIO DE ENFERMAGEM'], ['FAR', 'CONSULTÓRIO DE FARMÁCIA'], ['NUT', 'CONSULTÓRIO DE NUTRIÇÃO'],
    ['FIS', 'CONSULTÓRIO DE FISIOTERAPIA'], ['SER', 'CONSULTÓRIO DE SERVIÇO SOCIAL'],
    ['crm', 'CONSULTÓRIO MÉDICO'], ['Odo', 'CONSULTÓRIO DE ODONTOLOGIA'],
    [' CRM', 'CONSULTÓRIO'], ['CRM ', 'CONSULTÓRIO'], ['XYZ', 'CONSULTÓRIO'], ['', 'CONSULTÓRIO'],
    [undefined, 'CONSULTÓRIO'], [null, 'CONSULTÓRIO'], [3, 'CONSULTÓRIO'], ['constructor', 'CONSULTÓRIO'],
  ];
  for (const [codigo, destino] of casos) assert.equal(w.mapearTipoAtendimento(codigo), destino, String(codigo));
});

test('success follows JSON truthiness, and only an object can carry it', () => {
  const casos = [
    [{ success: true }, true], [{ success: 1 }, true], [{ success: -2 }, true], [{ success: 'ok' }, true],
    [{ success: {} }, true], [{ success: [] }, true],
    [{ success: false }, false], [{ success: 0 }, false], [{ success: '' }, false], [{ success: null }, false],
    [{}, false], [null, false], [5, false], ['ok', false], [[{ success: true }], false], [undefined, false],
  ];
  for (const [resposta, ok] of casos) assert.equal(w.respostaOk(resposta), ok, JSON.stringify(resposta));
});

describe('waiting list', () => {
  const ordem = (pacientes, { unidadeNome = null, chamada = null } = {}) =>
    simples(w.montarListaOrdenada(pacientes, unidadeNome, chamada)).map((p) => p.id_atendimento);

  const casos = [
    ['risk 10 as a number before risk 9 as text', [
      { id_atendimento: 1, prioridade_risco: '9' }, { id_atendimento: 2, prioridade_risco: 10 }], [2, 1]],
    ['null, missing and non-numeric risk are 0; negative after 0', [
      { id_atendimento: 1, prioridade_risco: -1 }, { id_atendimento: 2, prioridade_risco: null },
      { id_atendimento: 3 }, { id_atendimento: 4, prioridade_risco: 'x' }, { id_atendimento: 5, prioridade_risco: '8.7' }], [5, 2, 3, 4, 1]],
    ['aged 61 who came later before 30 who came earlier', [
      { id_atendimento: 1, idade: 30, dt_inicio: '2025-03-14 08:00:00' },
      { id_atendimento: 2, idade: 61, dt_inicio: '2025-03-14 09:30:00' }], [2, 1]],
    ['80 and 61 ordered by arrival alone', [
      { id_atendimento: 1, idade: 80, dt_inicio: '2025-03-14 09:00:00' },
      { id_atendimento: 2, idade: '61', dt_inicio: '2025-03-14 08:00:00' }], [2, 1]],
    ['same second keeps the service order', [
      { id_atendimento: 2, dt_inicio: '2025-03-14 08:00:00' }, { id_atendimento: 1, dt_inicio: '2025-03-14 08:00:00' }], [2, 1]],
    ['no arrival comes first within its group', [
      { id_atendimento: 1, dt_inicio: '2025-03-14 06:00:00' }, { id_atendimento: 2 }, { id_atendimento: 3, dt_inicio: '' }], [2, 3, 1]],
    ['"61 anos" is ordered as aged', [
      { id_atendimento: 1, idade: 40 }, { id_atendimento: 2, idade: '61 anos' }], [2, 1]],
    ['arrivals across days', [
      { id_atendimento: 1, dt_inicio: '2025-03-14 08:00:00' }, { id_atendimento: 2, dt_inicio: '2025-03-13 23:00:00' }], [2, 1]],
    ['finished statuses in any case are left out', [
      { id_atendimento: 1, status_atendimento: ' desistiu ' }, { id_atendimento: 2, status_atendimento: 'Atendimento Realizado' },
      { id_atendimento: 3, status_atendimento: 'não aguardou atendimento' }, { id_atendimento: 4, status_atendimento: 'Em Atendimento' },
      { id_atendimento: 5, status_atendimento: '' }], [4, 5]],
  ];
  for (const [nome, pacientes, esperado] of casos) test(nome, () => assert.deepEqual(ordem(pacientes), esperado));

  test('unit filter is exact, and the current call is left out by value and type', () => {
    const pacientes = [
      { id_atendimento: 1, unidade_saude: 'UBS Centro' }, { id_atendimento: 2, unidade_saude: 'ubs centro' },
      { id_atendimento: 3, unidade_saude: 'UBS Centro ' }, { id_atendimento: '4', unidade_saude: 'UBS Centro' },
      { id_atendimento: 4, unidade_saude: 'UBS Centro' }];
    assert.deepEqual(ordem(pacientes, { unidadeNome: 'UBS Centro' }), [1, '4', 4]);
    assert.deepEqual(ordem(pacientes, { unidadeNome: 'UBS Centro', chamada: { id_atendimento: 4 } }), [1, '4']);
    assert.deepEqual(ordem(pacientes, { unidadeNome: '' }), [1, 2, 3, '4', 4]);
  });

  test('priority banners by the screen age of each entry and the one before', () => {
    const banners = (idades) => {
      const lista = idades.map((idade) => ({ idade }));
      return lista.map((_, i) => w.temBannerPrioridade(lista, i));
    };
    assert.deepEqual(banners([70, 65, 30, 62]), [true, false, false, true]);
    assert.deepEqual(banners([30, 70]), [false, true]);
    assert.deepEqual(banners([65, 62]), [true, false]);
    assert.deepEqual(banners(['61 anos', 70]), [false, false]);
    assert.deepEqual(banners([undefined, 70]), [false, false]);
    assert.deepEqual(banners([null, ' 60 ']), [false, true]);
  });
});

test('janelaDaFila: the entries in view with a margin, spacers for the rest', () => {
  const casos = [
    // [total, scrolled to, pane height, measured step] -> [first, end, space before, space after];
    // the pane draws the entries in view and 10 more on each side.
    [500, 0, 0, 100, [0, 500, 0, 0]], // a pane without layout draws everything
    [12, 0, 900, 100, [0, 12, 0, 0]],
    [500, 0, 900, 100, [0, 30, 0, 47000]],
    [500, 20050, 900, 100, [190, 220, 19000, 28000]],
    [500, 49100, 900, 100, [470, 500, 47000, 0]],
    [50, 40000, 900, 100, [20, 50, 2000, 0]], // scrolled beyond a list that just got shorter
    [100, 0, 600, 0, [0, 26, 0, 74 * 122]], // nothing measured yet: one-line cards
    [0, 300, 900, 100, [0, 0, 0, 0]],
  ];
  for (const [total, topo, altura, passo, [inicio, fim, antes, depois]] of casos) {
    assert.deepEqual(simples(w.janelaDaFila(total, { topo, altura }, passo)), { inicio, fim, antes, depois },
      `janelaDaFila(${total}, ${topo}, ${altura}, ${passo})`);
  }
});

test('records malformed in every way are drawn without an error', async () => {
  const estranhos = [
    null, 7, 'texto', [], {},
    { id_atendimento: null, nome_paciente: null, status_atendimento: null, idade: null, prioridade_risco: null,
      classificacao_risco: null, dt_inicio: null, unidade_saude: null, tipo_atendimento: null },
    { id_atendimento: 'x', nome_paciente: 42, status_atendimento: 3, idade: 'velho', prioridade_risco: '5 alto',
      classificacao_risco: {}, dt_inicio: 'quando?' },
    { id_atendimento: 9, nome_paciente: { a: 1 }, idade: [70], prioridade_risco: [], dt_inicio: 20250314, status_atendimento: ['AGUARDANDO'] },
    { id_atendimento: 10, nome_paciente: '<b>Zé</b>', idade: ' 72 ', dt_inicio: '2025-03-14 08:05:09', status_atendimento: '' },
  ];
  const outro = await abrirPainel({ armazenado: { painel_v5: configuracaoArmazenada('ubs-demo') } });
  try {
    outro.servico.atendimentos = estranhos;
    await outro.avancar(2000);
    assert.deepEqual(outro.erros, []);
    const cartoes = outro.textos('.card');
    assert.equal(cartoes.length, 5);
    // Names are drawn as text, never as markup.
    assert.equal(outro.document.querySelector('.card b'), null);
    assert.ok(cartoes.some((c) => c.includes('<b>Zé</b>')));
    const ze = [...outro.document.querySelectorAll('.card')].find((c) => c.textContent.includes('Zé'));
    assert.equal(ze.querySelector('.idoso-badge').textContent, '👴  72  ANOS'); // the age as received
    assert.equal(ze.querySelector('.status-tag').textContent.trim(), 'AGUARDANDO');
    assert.equal(ze.querySelector('.card-hora').textContent, '08:05:09');
    assert.equal(ze.querySelector('.horario-chegada').textContent, '🕐 Chegada: 08:05:09');
    // A malformed strip from the service is drawn too.
    outro.app.ultimosChamados = [null, { nome_paciente: null, destino: 5, prioridade_risco: 'x' }];
    await outro.assentar();
    assert.equal(outro.textos('.history-item').length, 2);
    assert.deepEqual(outro.erros, []);
  } finally {
    outro.fechar();
  }
});

test('a field without a text form stops neither the list, the detection nor the screen', async () => {
  // JSON can carry an object whose "toString" is not a function; String() throws on it.
  const semTexto = { toString: 1 };
  const outro = await abrirPainel({ armazenado: { painel_v5: configuracaoArmazenada('ubs-demo') } });
  try {
    outro.servico.atendimentos = [
      { id_atendimento: semTexto, nome_paciente: semTexto, status_atendimento: 'EM ESCUTA INICIAL', idade: semTexto },
      { id_atendimento: 2, nome_paciente: 'Ana', status_atendimento: semTexto, prioridade_risco: semTexto,
        dt_inicio: semTexto, classificacao_risco: semTexto, tipo_atendimento: semTexto },
      { id_atendimento: 3, nome_paciente: 'Bia', status_atendimento: 'EM ESCUTA INICIAL' },
      { id_atendimento: { toString: 'x' }, nome_paciente: 'Caio', status_atendimento: 'AGUARDANDO' },
    ];
    await outro.avancar(2000);
    assert.deepEqual(outro.erros, []);
    // Every record is listed (but the one already called to the screen), and the call of the
    // record after the odd ones is queued too.
    assert.equal(outro.textos('.card').length + (outro.app.chamadaMaisRecente ? 1 : 0), 4);
    assert.deepEqual(simples(outro.app.historicoVoz.chaves), ['_TRIAGEM', '3_TRIAGEM']);
    const ana = [...outro.document.querySelectorAll('.card')].find((c) => c.textContent.includes('Ana'));
    assert.equal(ana.querySelector('.status-tag').textContent.trim(), 'AGUARDANDO');
    assert.equal(ana.querySelector('.horario-chegada').textContent, '🕐 Chegada: --:--');
    // The odd record's call is shown all the same, its name written as JSON like any object's.
    await outro.avancar(1000);
    assert.deepEqual(outro.erros, []);
    assert.equal(outro.texto('.paciente-nome'), '{ "toString": 1 }');
    assert.equal(outro.texto('.destino-box'), 'SALA DE TRIAGEM');
  } finally {
    outro.fechar();
  }
});
