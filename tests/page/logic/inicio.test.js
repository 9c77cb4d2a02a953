// Start-up, timers and polling.
import { test } from 'node:test';
import fs from 'node:fs';
import crypto from 'node:crypto';
import assert from 'node:assert/strict';
import { abrirPainel, configuracaoArmazenada, criarServicoFalso, simples, URL_VUE_LOCAL, CAMINHO_PAGINA } from '../support/pagina.js';

const HOJE = '14/03/2025';
const configurado = (unidadeNome = null) => ({
  painel_v5: configuracaoArmazenada('ubs-demo', unidadeNome),
  c_user: 'enfermeira',
  data_ultimo_uso: HOJE,
});
const ids = (painel) => simples(painel.app.listaOrdenada).map((p) => p.id_atendimento);

test('nothing stored: the sign-in form opens and no request is ever sent', async () => {
  const painel = await abrirPainel();
  try {
    assert.equal(painel.app.showConfig, true);
    assert.deepEqual(simples(painel.app.config), { slug: null, unidadeNome: null, exibicaoNome: 'completo', paletaAcessivel: false, avisoSemConexao: false });
    assert.ok(painel.document.querySelector('.overlay input[placeholder="Usuário"]'));
    await painel.avancar(999);
    assert.equal(painel.app.relogio, '');
    assert.equal(painel.texto('.relogio'), '');
    await painel.avancar(1);
    assert.equal(painel.app.relogio, '08:00:01');
    assert.equal(painel.texto('.relogio'), '08:00:01');
    await painel.avancar(60000);
    assert.equal(painel.app.relogio, '08:01:01');
    assert.deepEqual(painel.servico.pedidos, []);
    assert.deepEqual(painel.erros, []);
  } finally {
    painel.fechar();
  }
});

test('configured: units then strip requested at once, voice history read, first poll at 2 s', async () => {
  const painel = await abrirPainel({
    armazenado: { ...configurado('UBS Vila Nova'), 'VOZ_ubs-demo_UBS_VILA_NOVA': '{"chaves":["7_TRIAGEM"]}' },
  });
  try {
    assert.equal(painel.app.showConfig, false);
    assert.deepEqual(painel.servico.pedidos.map((p) => p.corpo), [
      '{"acao":"ler_dados_painel","slug":"ubs-demo","tipo":"UNIDADES"}',
      '{"acao":"ler_dados_painel","slug":"ubs-demo","tipo":"HISTORICO_UBS_VILA_NOVA"}',
    ]);
    assert.deepEqual(simples(painel.app.historicoVoz), { chaves: ['7_TRIAGEM'] });
    await painel.avancar(1999);
    assert.equal(painel.servico.pedidosDo('ATENDIMENTOS').length, 0);
    await painel.avancar(1);
    assert.deepEqual(painel.servico.pedidosDo('ATENDIMENTOS').map((p) => p.corpo),
      ['{"acao":"ler_dados_painel","slug":"ubs-demo","tipo":"ATENDIMENTOS"}']);
    await painel.avancar(6000);
    assert.equal(painel.servico.pedidosDo('ATENDIMENTOS').length, 4);
  } finally {
    painel.fechar();
  }
});

test('the Vue copy served beside the page stands in when the CDN is down', async () => {
  const painel = await abrirPainel({ cdnFora: true, armazenado: configurado() });
  try {
    assert.ok(painel.recursos.includes(URL_VUE_LOCAL));
    painel.servico.atendimentos = [{ id_atendimento: 1, nome_paciente: 'Ana' }];
    await painel.avancar(2000);
    assert.deepEqual(painel.textos('.card-nome'), ['1. Ana']);
  } finally {
    painel.fechar();
  }
  const comCdn = await abrirPainel();
  try {
    assert.ok(!comCdn.recursos.includes(URL_VUE_LOCAL));
  } finally {
    comCdn.fechar();
  }
});

test('the CDN copy is pinned to the Vue build the page ships with', () => {
  // The browser refuses a CDN copy whose bytes differ (jsdom does not check), and the local copy runs.
  const pagina = fs.readFileSync(CAMINHO_PAGINA, 'utf8');
  const [, integridade] = /src="https:\/\/cdn\.jsdelivr\.net\/npm\/vue@2\/dist\/vue\.js" integrity="([^"]+)" crossorigin="anonymous"/.exec(pagina);
  const vue = fs.readFileSync(new URL('../../../node_modules/vue/dist/vue.js', import.meta.url));
  assert.equal(integridade, 'sha384-' + crypto.createHash('sha384').update(vue).digest('base64'));
});

test('polls: a failed one keeps the list, a later success replaces it whole', async () => {
  const servico = criarServicoFalso({
    atendimentos: [{ id_atendimento: 1, nome_paciente: 'Ana' }, { id_atendimento: 2, nome_paciente: 'Bia' }],
  });
  const painel = await abrirPainel({ servico, armazenado: configurado() });
  try {
    await painel.avancar(2000);
    assert.deepEqual(ids(painel), [1, 2]);
    const falhas = [
      { json: { success: false } }, { json: null }, { json: [] }, { status: 500, json: { success: 0, data: [] } },
      { json: { success: true, data: 'nada' } }, { json: { success: true } },
    ];
    for (const falha of falhas) {
      servico.proximas('ATENDIMENTOS', falha);
      await painel.avancar(2000);
      assert.deepEqual(ids(painel), [1, 2], JSON.stringify(falha));
    }
    // Not answered within 2 s: the list stays until the answer comes.
    servico.proximas('ATENDIMENTOS', { falha: 'Failed to fetch' }, { falha: 'Failed to fetch' }, { falha: 'Failed to fetch' }, { falha: 'Failed to fetch' });
    await painel.avancar(2000);
    assert.deepEqual(ids(painel), [1, 2]);
    servico.atendimentos = [{ id_atendimento: 3, nome_paciente: 'Cai' }];
    await painel.avancar(4000);
    assert.deepEqual(ids(painel), [3]);
    assert.deepEqual(painel.erros, []);
  } finally {
    painel.fechar();
  }
});

test('two polls outstanding: the answer that arrives last decides', async () => {
  const painel = await abrirPainel({ armazenado: configurado() });
  try {
    const antiga = { json: { success: true, data: [{ id_atendimento: 'antiga' }] }, atrasoMs: 3000 };
    const nova = { json: { success: true, data: [{ id_atendimento: 'nova' }] }, atrasoMs: 500 };
    painel.servico.proximas('ATENDIMENTOS', antiga, nova);
    painel.servico.sempre('ATENDIMENTOS', { nunca: true });
    await painel.avancar(4500); // poll at 2 s (answer due at 5 s), poll at 4 s (answer at 4.5 s)
    assert.deepEqual(ids(painel), ['nova']);
    await painel.avancar(500);
    assert.deepEqual(ids(painel), ['antiga']);
  } finally {
    painel.fechar();
  }
});

test('a poll answer equal to the list on screen is not applied again; any other answer is', async () => {
  const esperando = { json: { success: true, data: [{ id_atendimento: 1, nome_paciente: 'Ana', status_atendimento: 'AGUARDANDO' }] } };
  const chamada = { json: { success: true, data: [{ id_atendimento: 1, nome_paciente: 'Ana', status_atendimento: 'EM ESCUTA INICIAL' }] } };
  const painel = await abrirPainel({ armazenado: configurado() });
  try {
    painel.servico.proximas('ATENDIMENTOS', esperando, esperando, chamada, esperando);
    await painel.avancar(2000);
    const aplicada = painel.app.pacientes;
    await painel.avancar(2000);
    assert.equal(painel.app.pacientes, aplicada);
    await painel.avancar(2000);
    assert.equal(painel.app.pacientes[0].status_atendimento, 'EM ESCUTA INICIAL');
    assert.deepEqual(simples(painel.app.historicoVoz.chaves), ['1_TRIAGEM']);
    // The same text as two polls ago, but no longer what is on screen.
    await painel.avancar(2000);
    assert.equal(painel.app.pacientes[0].status_atendimento, 'AGUARDANDO');
    assert.notEqual(painel.app.pacientes, aplicada);
  } finally {
    painel.fechar();
  }
});

test('an idle panel redraws its clock every second and nothing else', async () => {
  const servico = criarServicoFalso({
    atendimentos: [{ id_atendimento: 1, nome_paciente: 'Ana', status_atendimento: 'AGUARDANDO', dt_inicio: '2025-03-14 07:30:00' }],
  });
  const painel = await abrirPainel({ servico, armazenado: configurado() });
  try {
    await painel.avancar(3000);
    assert.deepEqual(painel.textos('.card-nome'), ['1. Ana']);
    let redesenhos = 0;
    painel.app.$on('hook:updated', () => (redesenhos += 1));
    await painel.avancar(10000);
    assert.equal(painel.texto('.relogio'), '08:00:13');
    assert.equal(redesenhos, 0);
    assert.deepEqual(painel.textos('.card-nome'), ['1. Ana']);
  } finally {
    painel.fechar();
  }
});

test('several units in one answer: all kept, only the chosen unit drawn and called', async () => {
  const servico = criarServicoFalso({
    atendimentos: [
      { id_atendimento: 1, unidade_saude: 'UBS Vila Nova', nome_paciente: 'Ana', status_atendimento: 'EM ESCUTA INICIAL' },
      { id_atendimento: 2, unidade_saude: 'UBS São João', nome_paciente: 'Bia', status_atendimento: 'EM ESCUTA INICIAL' },
      { id_atendimento: 3, unidade_saude: 'UBS Vila Nova', nome_paciente: 'Cai' },
    ],
  });
  const painel = await abrirPainel({ servico, armazenado: configurado('UBS Vila Nova') });
  try {
    await painel.avancar(2000);
    assert.equal(painel.app.pacientes.length, 3);
    assert.deepEqual(simples(painel.app.historicoVoz.chaves), ['1_TRIAGEM']);
    assert.deepEqual(Object.keys(painel.app.pacientesAnterior).sort(), ['1', '3']);
    assert.equal(painel.texto('.lista-topo h1'), '📋 FILA (UBS Vila Nova)');
    await painel.avancar(1000);
    assert.deepEqual(painel.textos('.card-nome'), ['1. Cai']);
  } finally {
    painel.fechar();
  }
});

test('teardown stops the three timers', async () => {
  const painel = await abrirPainel({ armazenado: configurado() });
  try {
    assert.equal(painel.relogio.countTimers(), 3);
    painel.app.$destroy();
    assert.equal(painel.relogio.countTimers(), 0);
  } finally {
    painel.fechar();
  }
});
