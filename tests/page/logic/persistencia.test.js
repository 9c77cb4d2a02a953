// Local storage, the protected password, the strip on the service, and the daily reset.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { abrirPainel, configuracaoArmazenada, criarServicoFalso, simples } from '../support/pagina.js';

const CONFIG = configuracaoArmazenada('ubs-demo');
const VOZ = 'VOZ_ubs-demo_GERAL';
const uploads = (painel) => painel.servico.pedidosDo('sincronizar').map((p) => p.payload);
const chamada = (id, nome) => ({ id_atendimento: id, nome_paciente: nome, destino: 'SALA DE TRIAGEM', prioridade_risco: 3 });

test('first start ever, not configured: the first tick only stores the date', async () => {
  const painel = await abrirPainel();
  try {
    await painel.avancar(1000);
    assert.equal(painel.armazenamento.data_ultimo_uso, '14/03/2025');
    assert.deepEqual(painel.servico.pedidos, []);
  } finally {
    painel.fechar();
  }
});

test('first start ever, configured: voice key removed and the empty strip uploaded', async () => {
  const painel = await abrirPainel({
    armazenado: { painel_v5: CONFIG, c_user: 'enfermeira', [VOZ]: '{"chaves":["1_TRIAGEM"]}' },
    shell: { senha: 'segredo' },
  });
  try {
    assert.deepEqual(simples(painel.app.historicoVoz.chaves), ['1_TRIAGEM']);
    await painel.avancar(1000);
    assert.equal(painel.armazenamento[VOZ], undefined);
    assert.deepEqual(simples(painel.app.historicoVoz), { chaves: [] });
    assert.deepEqual(uploads(painel), [{
      acao: 'sincronizar', auth: { slug: 'ubs-demo', user: 'enfermeira', pass: 'segredo' },
      tipo_dado: 'HISTORICO_GERAL', dados: [],
    }]);
    assert.equal(painel.armazenamento.data_ultimo_uso, '14/03/2025');
    // The same day goes on without further resets.
    await painel.avancar(10000);
    assert.equal(uploads(painel).length, 1);
  } finally {
    painel.fechar();
  }
});

test('across local midnight: call pane, strip and voice history cleared; a queued call still plays', async () => {
  const servico = criarServicoFalso();
  servico.historicos.set('ubs-demo|HISTORICO_GERAL', [chamada(1, 'Ana')]);
  const painel = await abrirPainel({
    servico,
    agora: new Date('2025-03-14T23:59:55-03:00').getTime(),
    armazenado: { painel_v5: CONFIG, c_user: 'enfermeira', data_ultimo_uso: '14/03/2025' },
    shell: { senha: 'segredo' },
  });
  try {
    painel.fala.duracaoMs = 2000;
    servico.atendimentos = [
      { id_atendimento: 2, nome_paciente: 'Bia', status_atendimento: 'EM ESCUTA INICIAL' },
      { id_atendimento: 3, nome_paciente: 'Cai', status_atendimento: 'EM ATENDIMENTO', tipo_atendimento: 'MED' },
    ];
    await painel.avancar(4000); // 23:59:59: Bia on screen, Cai queued
    assert.equal(painel.app.chamadaMaisRecente.nome_paciente, 'Bia');
    assert.equal(painel.app.filaAudio.length, 1);
    assert.deepEqual(simples(painel.app.historicoVoz.chaves), ['2_TRIAGEM', '3_CONSULTORIO']);
    const antes = uploads(painel).length;
    await painel.avancar(1000); // 00:00:00
    assert.equal(painel.app.chamadaMaisRecente, null);
    assert.deepEqual(simples(painel.app.ultimosChamados), []);
    assert.deepEqual(simples(painel.app.historicoVoz), { chaves: [] });
    assert.equal(painel.armazenamento[VOZ], undefined);
    assert.equal(painel.armazenamento.data_ultimo_uso, '15/03/2025');
    assert.deepEqual(uploads(painel)[antes].dados, []);
    assert.equal(painel.texto('.history-row'), 'Nenhuma chamada registrada');
    assert.equal(painel.texto('.chamada-atual'), '📭 AGUARDANDO CHAMADA');
    // Records that keep their calling status are not called again; the queued call still is.
    await painel.avancar(8000);
    assert.equal(painel.app.chamadaMaisRecente.nome_paciente, 'Cai');
    assert.deepEqual(painel.fala.faladas.map((f) => f.text), [
      'Atenção paciente: Bia. Comparecer ao: SALA DE TRIAGEM',
      'Atenção paciente: Cai. Comparecer ao: CONSULTÓRIO MÉDICO',
    ]);
    assert.deepEqual(servico.historico('ubs-demo', 'HISTORICO_GERAL').map((c) => c.nome_paciente), ['Cai']);
  } finally {
    painel.fechar();
  }
});

test('a date set back counts as a new day too', async () => {
  const painel = await abrirPainel({
    armazenado: { painel_v5: CONFIG, data_ultimo_uso: '15/03/2025', [VOZ]: '{"chaves":["1_TRIAGEM"]}' },
  });
  try {
    await painel.avancar(1000);
    assert.equal(painel.armazenamento.data_ultimo_uso, '14/03/2025');
    assert.equal(painel.armazenamento[VOZ], undefined);
  } finally {
    painel.fechar();
  }
});

test('a password left under "c_pass" moves to the protected store', async () => {
  const casos = [
    // [shell options, c_pass afterwards]
    [{ senha: '' }, undefined],
    [{ senha: '', salvarFalha: 'store locked' }, 'antiga'],
    [null, 'antiga'],
  ];
  for (const [shell, depois] of casos) {
    const painel = await abrirPainel({ shell, armazenado: { c_pass: 'antiga', c_user: 'enfermeira' } });
    try {
      const rotulo = JSON.stringify(shell);
      assert.equal(painel.app.login.pass, 'antiga', rotulo);
      assert.equal(painel.armazenamento.c_pass, depois, rotulo);
      if (shell) assert.deepEqual(simples(painel.shell.chamadas[0]), { comando: 'salvar_senha', args: { senha: 'antiga' } }, rotulo);
      if (shell && !shell.salvarFalha) assert.equal(painel.shell.senha, 'antiga', rotulo);
    } finally {
      painel.fechar();
    }
  }
});

test('start-up fills the sign-in form from "c_user" and the protected store', async () => {
  const painel = await abrirPainel({ shell: { senha: 'segredo' }, armazenado: { c_user: 'enfermeira' } });
  try {
    assert.deepEqual(simples(painel.app.login), { user: 'enfermeira', pass: 'segredo' });
    assert.equal(painel.document.querySelector('input[type="password"]').value, 'segredo');
  } finally {
    painel.fechar();
  }
  const semShell = await abrirPainel({ shell: null, armazenado: { c_user: 'enfermeira' } });
  try {
    assert.deepEqual(simples(semShell.app.login), { user: 'enfermeira', pass: '' });
  } finally {
    semShell.fechar();
  }
});

test('uploads are skipped without a stored name or password', async () => {
  const casos = [
    [{ c_user: 'enfermeira' }, { senha: '' }],
    [{}, { senha: 'segredo' }],
    [{ c_user: '' }, { senha: 'segredo' }],
    [{ c_user: 'enfermeira' }, null],
  ];
  for (const [armazenado, shell] of casos) {
    const painel = await abrirPainel({ shell, armazenado: { painel_v5: CONFIG, data_ultimo_uso: '14/03/2025', ...armazenado } });
    try {
      painel.servico.atendimentos = [{ id_atendimento: 1, nome_paciente: 'Ana', status_atendimento: 'EM ESCUTA INICIAL' }];
      await painel.avancar(3000);
      assert.equal(painel.app.ultimosChamados.length, 1);
      assert.deepEqual(uploads(painel), [], JSON.stringify([armazenado, shell]));
    } finally {
      painel.fechar();
    }
  }
});

test('stored values that are not what they should be count as nothing stored', async () => {
  const casos = [
    ['{"slug":', null], ['null', null], ['"ubs-demo"', null], ['[1]', null], ['{"slug":""}', ''],
    ['{"slug":"a","unidadeNome":"U"}', 'a'],
  ];
  for (const [texto, slug] of casos) {
    const painel = await abrirPainel({ armazenado: { painel_v5: texto } });
    try {
      assert.equal(painel.app.config.slug, slug, texto);
      assert.equal(painel.app.showConfig, !slug, texto);
    } finally {
      painel.fechar();
    }
  }
  const vozes = ['{"chaves":', '{"chaves":"1_TRIAGEM"}', '["1_TRIAGEM"]', 'null', '{}'];
  for (const texto of vozes) {
    const painel = await abrirPainel({ armazenado: { painel_v5: CONFIG, data_ultimo_uso: '14/03/2025', [VOZ]: texto } });
    try {
      assert.deepEqual(simples(painel.app.historicoVoz), { chaves: [] }, texto);
      painel.servico.atendimentos = [{ id_atendimento: 1, status_atendimento: 'EM ESCUTA INICIAL' }];
      await painel.avancar(2000);
      assert.deepEqual(JSON.parse(painel.armazenamento[VOZ]), { chaves: ['1_TRIAGEM'] }, texto);
    } finally {
      painel.fechar();
    }
  }
});

test('the strip read from the service: first five as received, empty on any failure', async () => {
  const seis = [1, 2, 3, 4, 5, 6].map((i) => chamada(i, 'P' + i));
  const casos = [
    [{ json: { success: true, data: seis } }, ['P1', 'P2', 'P3', 'P4', 'P5']],
    [{ json: { success: false, data: seis } }, []],
    [{ json: { success: true, data: {} } }, []],
    [{ json: null }, []],
    [{ json: seis }, []],
  ];
  for (const [resposta, nomes] of casos) {
    const servico = criarServicoFalso();
    servico.proximas('HISTORICO', resposta);
    const painel = await abrirPainel({ servico, armazenado: { painel_v5: CONFIG, data_ultimo_uso: '14/03/2025' } });
    try {
      assert.deepEqual(simples(painel.app.ultimosChamados).map((c) => c.nome_paciente), nomes, JSON.stringify(resposta));
      assert.deepEqual(painel.textos('.history-nome'), nomes);
    } finally {
      painel.fechar();
    }
  }
});

test('a storage that forgets what it is given: the panel runs the day normally from memory', async () => {
  // What a web view does with a profile it cannot write (a full disk): writes are accepted, then lost.
  const painel = await abrirPainel({ shell: { senha: '' } });
  try {
    painel.window.Storage.prototype.setItem = function esquecer() {};
    await painel.digitar('input[placeholder="Usuário"]', 'enfermeira');
    await painel.digitar('input[placeholder="Senha"]', 'segredo');
    await painel.clicar('ENTRAR');
    await painel.clicar('SALVAR E INICIAR');
    painel.servico.atendimentos = [{ id_atendimento: 7, nome_paciente: 'Bia', status_atendimento: 'EM ESCUTA INICIAL' }];
    await painel.avancar(3000);
    assert.equal(painel.app.chamadaMaisRecente.nome_paciente, 'Bia');
    // The day check finds its own date, so the call stays on screen and in the strip.
    await painel.avancar(20000);
    assert.equal(painel.app.chamadaMaisRecente.nome_paciente, 'Bia');
    assert.deepEqual(painel.textos('.history-nome'), ['Bia']);
    assert.deepEqual(simples(painel.app.historicoVoz.chaves), ['7_TRIAGEM']);
    assert.deepEqual(painel.fala.faladas.map((f) => f.text), ['Atenção paciente: Bia. Comparecer ao: SALA DE TRIAGEM']);
    // The uploads (the first day check's empty strip, then the call) go out with the name signed
    // in with, kept in memory.
    assert.deepEqual(uploads(painel).map((u) => [u.auth.user, u.dados.map((c) => c.nome_paciente)]), [
      ['enfermeira', []],
      ['enfermeira', ['Bia']],
    ]);
    assert.deepEqual(painel.armazenamento, {});
  } finally {
    painel.fechar();
  }
});
