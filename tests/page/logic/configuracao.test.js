// The configuration overlay, sign-in, its message boxes and the keys.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { abrirPainel, configuracaoArmazenada, criarServicoFalso, simples } from '../support/pagina.js';

const opcoesDaLista = (painel) => [...painel.document.querySelectorAll('.overlay select#unidade option')].map((o) => o.textContent.trim());
const selecionada = (painel) => painel.document.querySelector('.overlay select#unidade').selectedIndex;

async function entrar(painel, usuario = 'enfermeira', senha = 'segredo') {
  await painel.digitar('input[placeholder="Usuário"]', usuario);
  await painel.digitar('input[placeholder="Senha"]', senha);
  await painel.clicar('ENTRAR');
}

async function escolher(painel, indice) {
  const lista = painel.document.querySelector('.overlay select#unidade');
  lista.selectedIndex = indice;
  lista.dispatchEvent(new painel.window.Event('change'));
  await painel.assentar();
}

test('first start: sign in, choose a unit, save and run', async () => {
  const painel = await abrirPainel({ shell: { senha: '' } });
  try {
    assert.equal(painel.texto('.config-box h2'), '⚙️ Configuração - V2.0.0 (WebKitGTK)');
    assert.equal(painel.document.querySelector('input[placeholder="Senha"]').type, 'password');
    await entrar(painel);
    assert.deepEqual(painel.servico.pedidos.map((p) => p.corpo), [
      '{"acao":"login_painel","user":"enfermeira","pass":"segredo"}',
      '{"acao":"ler_dados_painel","slug":"ubs-demo","tipo":"UNIDADES"}',
    ]);
    // Credentials are kept at sign-in, before any save; the password only in the protected store.
    assert.equal(painel.armazenamento.c_user, 'enfermeira');
    assert.equal(painel.shell.senha, 'segredo');
    assert.ok(!Object.values(painel.armazenamento).some((v) => v.includes('segredo')));
    assert.equal(painel.texto('.conectado'), '✅ Conectado: ubs-demo');
    assert.equal(painel.texto('.rotulo-unidade'), '🏥 Unidade de Saúde');
    assert.deepEqual(opcoesDaLista(painel), ['Geral (Todas)', 'UBS Vila Nova', 'UBS São João']);
    assert.equal(selecionada(painel), 0);
    assert.deepEqual(painel.textos('.overlay button'), ['🔄 Recarregar Unidades', 'SALVAR E INICIAR', 'Sair']);
    assert.equal(painel.app.config.slug, null);

    await escolher(painel, 2);
    await painel.clicar('SALVAR E INICIAR');
    assert.equal(painel.app.showConfig, false);
    assert.equal(painel.armazenamento.painel_v5, '{"slug":"ubs-demo","unidadeNome":"UBS São João"}');
    assert.deepEqual(painel.servico.pedidos.slice(2).map((p) => p.payload.tipo), ['UNIDADES', 'HISTORICO_UBS_S_O_JO_O']);
    assert.equal(painel.texto('.lista-topo h1'), '📋 FILA (UBS São João)');
    await painel.avancar(2000);
    assert.equal(painel.servico.pedidosDo('ATENDIMENTOS').length, 1);
    assert.deepEqual(painel.erros, []);
  } finally {
    painel.fechar();
  }
});

test('releasing Enter in either field signs in', async () => {
  for (const campo of ['Usuário', 'Senha']) {
    const painel = await abrirPainel({ shell: { senha: 'segredo' }, armazenado: { c_user: 'enfermeira' } });
    try {
      const elemento = painel.document.querySelector(`input[placeholder="${campo}"]`);
      elemento.dispatchEvent(new painel.window.KeyboardEvent('keyup', { key: 'Enter', keyCode: 13, bubbles: true }));
      await painel.assentar();
      assert.equal(painel.app.configTemp.slug, 'ubs-demo', campo);
    } finally {
      painel.fechar();
    }
  }
});

test('every message box of the sign-in', async () => {
  const casos = [
    // [user, password, scripted answers, message, requests sent]
    ['', 'segredo', [], 'Preencha tudo', 0],
    ['enfermeira', '', [], 'Preencha tudo', 0],
    ['enfermeira', 'errada', [], 'Usuário ou senha inválidos', 1],
    ['enfermeira', 'segredo', [{ json: { success: false } }], 'Erro ao fazer Login', 1],
    ['enfermeira', 'segredo', [{ json: { success: false, error: '' } }], 'Erro ao fazer Login', 1],
    ['enfermeira', 'segredo', [{ status: 500, json: { success: false, error: 'Serviço em manutenção' } }], 'Serviço em manutenção', 1],
    ['enfermeira', 'segredo', [{ json: null }], 'Erro ao fazer Login', 1],
    ['enfermeira', 'segredo', [{ json: { success: true } }], 'Erro ao fazer Login', 1],
    ['enfermeira', 'segredo', Array(4).fill({ falha: 'Failed to fetch' }), 'Failed to fetch', 4],
  ];
  for (const [usuario, senha, respostas, mensagem, pedidos] of casos) {
    const servico = criarServicoFalso();
    if (respostas.length) servico.proximas('login_painel', ...respostas);
    const painel = await abrirPainel({ servico, shell: { senha: '' } });
    try {
      await entrar(painel, usuario, senha);
      await painel.avancar(5000);
      const rotulo = `${usuario}/${senha} ${JSON.stringify(respostas[0])}`;
      assert.deepEqual(painel.alertas, [mensagem], rotulo);
      assert.equal(servico.pedidos.length, pedidos, rotulo);
      assert.equal(painel.app.configTemp.slug, null, rotulo);
      assert.ok(painel.document.querySelector('input[placeholder="Usuário"]'), rotulo);
      assert.equal(painel.armazenamento.c_user, undefined, rotulo);
    } finally {
      painel.fechar();
    }
  }
});

test('sign-in texts are sent exactly as typed', async () => {
  const servico = criarServicoFalso({ usuario: ' Enfermeira ', senha: ' s e ' });
  const painel = await abrirPainel({ servico, shell: { senha: '' } });
  try {
    await entrar(painel, ' Enfermeira ', ' s e ');
    assert.equal(painel.app.configTemp.slug, 'ubs-demo');
    assert.equal(painel.armazenamento.c_user, ' Enfermeira ');
    assert.equal(painel.shell.senha, ' s e ');
  } finally {
    painel.fechar();
  }
});

test('a password the store refuses: the sign-in still counts', async () => {
  const painel = await abrirPainel({ shell: { senha: '', salvarFalha: 'locked' } });
  try {
    await entrar(painel);
    assert.equal(painel.app.configTemp.slug, 'ubs-demo');
    assert.deepEqual(painel.alertas, []);
  } finally {
    painel.fechar();
  }
});

test('Escape on first start: an empty screen that sends nothing until configured', async () => {
  const painel = await abrirPainel();
  try {
    await painel.tecla('Escape');
    assert.equal(painel.document.querySelector('.overlay'), null);
    assert.equal(painel.texto('.chamada-atual'), '📭 AGUARDANDO CHAMADA');
    assert.equal(painel.texto('.lista-topo h1'), '📋 FILA (Geral)');
    assert.equal(painel.texto('.lista-vazia'), '✅ Nenhum paciente aguardando');
    assert.equal(painel.texto('.history-row'), 'Nenhuma chamada registrada');
    assert.equal(painel.texto('.footer-label'), '📞 ÚLTIMOS5 CHAMADOS');
    await painel.avancar(10000);
    assert.deepEqual(painel.servico.pedidos, []);
    await painel.tecla('F2');
    assert.ok(painel.document.querySelector('.overlay input[placeholder="Usuário"]'));
  } finally {
    painel.fechar();
  }
});

test('F2 resets the working copy to the running configuration', async () => {
  // Unconfigured: a sign-in not yet saved is dropped.
  const novo = await abrirPainel({ shell: { senha: '' } });
  try {
    await entrar(novo);
    assert.equal(novo.app.configTemp.slug, 'ubs-demo');
    await novo.tecla('F2');
    assert.equal(novo.app.configTemp.slug, null);
    assert.ok(novo.document.querySelector('.overlay input[placeholder="Usuário"]'));
  } finally {
    novo.fechar();
  }
  // Configured: opens on the unit choice with the current unit, and an unsaved choice is lost.
  const painel = await abrirPainel({ armazenado: { painel_v5: configuracaoArmazenada('ubs-demo', 'UBS São João') } });
  try {
    await painel.tecla('F2');
    assert.equal(painel.texto('.conectado'), '✅ Conectado: ubs-demo');
    assert.equal(selecionada(painel), 2);
    await escolher(painel, 1);
    assert.equal(painel.app.configTemp.unidadeNome, 'UBS Vila Nova');
    await painel.tecla('F2');
    assert.equal(painel.app.configTemp.unidadeNome, 'UBS São João');
    assert.equal(selecionada(painel), 2);
    // Each F2 on a configured panel asks for the unit list again.
    assert.equal(painel.servico.pedidosDo('UNIDADES').length, 3);
  } finally {
    painel.fechar();
  }
});

test('"Sair" then Escape: the panel carries on, the next F2 opens its unit choice', async () => {
  const armazenado = { painel_v5: configuracaoArmazenada('ubs-demo', 'UBS Vila Nova'), c_user: 'enfermeira' };
  const painel = await abrirPainel({ armazenado, shell: { senha: 'segredo' } });
  try {
    await painel.tecla('F2');
    await painel.clicar('Sair');
    assert.ok(painel.document.querySelector('.overlay input[placeholder="Usuário"]'));
    assert.deepEqual(simples(painel.app.unidades), []);
    assert.deepEqual(simples(painel.app.login), { user: 'enfermeira', pass: 'segredo' });
    await painel.tecla('Escape');
    assert.equal(painel.app.showConfig, false);
    assert.deepEqual(simples(painel.app.config), { slug: 'ubs-demo', unidadeNome: 'UBS Vila Nova', exibicaoNome: 'completo', paletaAcessivel: false, avisoSemConexao: false });
    assert.equal(painel.armazenamento.painel_v5, armazenado.painel_v5);
    assert.equal(painel.armazenamento.c_user, 'enfermeira');
    await painel.avancar(2000);
    assert.equal(painel.servico.pedidosDo('ATENDIMENTOS').length, 1);
    await painel.tecla('F2');
    assert.equal(painel.texto('.conectado'), '✅ Conectado: ubs-demo');
    assert.equal(selecionada(painel), 1);
  } finally {
    painel.fechar();
  }
});

test('signing in as another account without saving: uploads use the new stored credentials', async () => {
  const armazenado = { painel_v5: configuracaoArmazenada('ubs-demo'), c_user: 'enfermeira', data_ultimo_uso: '14/03/2025' };
  const painel = await abrirPainel({ armazenado, shell: { senha: 'segredo' } });
  try {
    painel.servico.proximas('login_painel', { json: { success: true, slug: 'outra-conta' } });
    await painel.tecla('F2');
    await painel.clicar('Sair');
    await entrar(painel, 'recepcao', 'outra');
    await painel.tecla('Escape');
    // The form may hold something else by now: uploads never take it from there.
    painel.app.login.user = 'rascunho';
    painel.app.login.pass = 'rascunho';
    painel.servico.atendimentos = [{ id_atendimento: 1, nome_paciente: 'Ana', status_atendimento: 'EM ESCUTA INICIAL' }];
    await painel.avancar(3000);
    const [upload] = painel.servico.pedidosDo('sincronizar').map((p) => p.payload);
    assert.deepEqual(upload.auth, { slug: 'ubs-demo', user: 'recepcao', pass: 'outra' });
  } finally {
    painel.fechar();
  }
});

test('"Geral (Todas)" saves null', async () => {
  const painel = await abrirPainel({ armazenado: { painel_v5: configuracaoArmazenada('ubs-demo', 'UBS Vila Nova') } });
  try {
    await painel.tecla('F2');
    await escolher(painel, 0);
    await painel.clicar('SALVAR E INICIAR');
    assert.equal(painel.armazenamento.painel_v5, '{"slug":"ubs-demo","unidadeNome":null}');
    assert.equal(painel.app.getKeyVoz(), 'VOZ_ubs-demo_GERAL');
    assert.equal(painel.servico.pedidos.at(-1).payload.tipo, 'HISTORICO_GERAL');
  } finally {
    painel.fechar();
  }
});

test('a saved unit the service no longer lists: nothing selected, saving keeps it', async () => {
  const painel = await abrirPainel({ armazenado: { painel_v5: configuracaoArmazenada('ubs-demo', 'UBS Fechada') } });
  try {
    await painel.tecla('F2');
    assert.deepEqual(opcoesDaLista(painel), ['Geral (Todas)', 'UBS Vila Nova', 'UBS São João']);
    assert.equal(selecionada(painel), -1);
    await painel.clicar('SALVAR E INICIAR');
    assert.equal(painel.armazenamento.painel_v5, '{"slug":"ubs-demo","unidadeNome":"UBS Fechada"}');
  } finally {
    painel.fechar();
  }
});

test('the unit list: reload, and what a failed read leaves on offer', async () => {
  const painel = await abrirPainel({ armazenado: { painel_v5: configuracaoArmazenada('ubs-demo') } });
  try {
    painel.servico.proximas('UNIDADES', { json: { success: true, data: 'x' } });
    await painel.tecla('F2');
    assert.deepEqual(opcoesDaLista(painel), ['Geral (Todas)']);
    painel.servico.unidades = [{ no_unidade_saude: 'UBS Nova' }, null];
    await painel.clicar('🔄 Recarregar Unidades');
    assert.deepEqual(opcoesDaLista(painel), ['Geral (Todas)', 'UBS Nova', '']);
    assert.deepEqual(painel.erros, []);
  } finally {
    painel.fechar();
  }
});

test('F11 toggles full-screen mode; a refusal is ignored', async () => {
  const painel = await abrirPainel();
  try {
    await painel.tecla('F11');
    assert.equal(painel.document.fullscreenElement, painel.document.documentElement);
    await painel.tecla('F11');
    assert.equal(painel.document.fullscreenElement, null);
    assert.deepEqual(painel.telaCheia, { pedidos: 1, saidas: 1 });
    painel.window.Element.prototype.requestFullscreen = () => painel.window.Promise.reject(new painel.window.Error('denied'));
    await painel.tecla('F11');
    await painel.avancar(1000);
    assert.deepEqual(painel.erros, []);
  } finally {
    painel.fechar();
  }
});

test('the overlay keeps the panel running behind it', async () => {
  const painel = await abrirPainel({ armazenado: { painel_v5: configuracaoArmazenada('ubs-demo'), data_ultimo_uso: '14/03/2025' } });
  try {
    await painel.tecla('F2');
    painel.servico.atendimentos = [{ id_atendimento: 1, nome_paciente: 'Ana', status_atendimento: 'EM ESCUTA INICIAL' }];
    await painel.avancar(3000);
    assert.equal(painel.app.showConfig, true);
    assert.equal(painel.app.relogio, '08:00:03');
    assert.equal(painel.texto('.paciente-nome'), 'Ana');
  } finally {
    painel.fechar();
  }
});

test('a unit name without a text form leaves the unit choice and the panel working', async () => {
  // JSON can carry an object whose "toString" is not a function; String() throws on it, and a
  // throw while Vue writes the page stops every later update of the screen.
  const painel = await abrirPainel({ armazenado: { painel_v5: configuracaoArmazenada('ubs-demo', 'UBS Vila Nova') } });
  try {
    painel.servico.unidades = [
      { no_unidade_saude: 'UBS Vila Nova' }, { no_unidade_saude: { toString: 1 } }, { no_unidade_saude: 7 }, null,
    ];
    await painel.tecla('F2');
    assert.deepEqual(painel.erros, []);
    // Written as JSON, as the page writes any object.
    assert.deepEqual(opcoesDaLista(painel), ['Geral (Todas)', 'UBS Vila Nova', '{\n  "toString": 1\n}', '7', '']);
    assert.equal(selecionada(painel), 1);
    // A unit sent as a number is still chosen as that number, as the records carry it.
    await escolher(painel, 3);
    assert.equal(painel.app.configTemp.unidadeNome, 7);
    // The screen behind the overlay goes on being drawn.
    painel.servico.atendimentos = [
      { id_atendimento: 1, nome_paciente: 'Ana', status_atendimento: 'AGUARDANDO', unidade_saude: 'UBS Vila Nova' },
    ];
    await painel.avancar(2000);
    assert.equal(painel.textos('.card').length, 1);
    assert.deepEqual(painel.erros, []);
  } finally {
    painel.fechar();
  }
});
