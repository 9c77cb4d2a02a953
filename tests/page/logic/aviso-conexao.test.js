// The corner notice of a lost connection: only when chosen, after two minutes without a
// successful poll, gone at the first one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { abrirPainel, criarServicoFalso } from '../support/pagina.js';

const aviso = (painel) => painel.document.querySelector('.aviso-conexao');

function configuracao(avisoSemConexao) {
  return JSON.stringify({ slug: 'ubs-demo', unidadeNome: null, avisoSemConexao });
}

test('chosen: the notice shows after two minutes of failed polls and goes at the first success', async () => {
  const servico = criarServicoFalso();
  const painel = await abrirPainel({ servico, armazenado: { painel_v5: configuracao(true) } });
  try {
    await painel.avancar(2000);
    assert.equal(painel.servico.pedidosDo('ATENDIMENTOS').length, 1);
    // The last success was at 08:00:02; from now every poll fails.
    servico.sempre('ATENDIMENTOS', { falha: 'Failed to fetch' });
    await painel.avancar(110 * 1000);
    assert.equal(aviso(painel), null);
    await painel.avancar(15 * 1000);
    assert.ok(aviso(painel), 'the notice shows past two minutes');
    assert.equal(aviso(painel).textContent.trim(), 'Sem conexão desde 08:00');
    // It sits in a corner of its own, never over the call pane.
    assert.equal(aviso(painel).closest('.chamada-atual'), null);
    // An answer that is not a list is a failed poll as well.
    servico.sempre('ATENDIMENTOS', { json: { success: false } });
    await painel.avancar(4000);
    assert.ok(aviso(painel));
    servico.sempre('ATENDIMENTOS');
    await painel.avancar(2000);
    assert.equal(aviso(painel), null);
    assert.deepEqual(painel.erros, []);
  } finally {
    painel.fechar();
  }
});

test('not chosen (the default, and an older configuration): no notice past the two minutes', async () => {
  for (const armazenado of [configuracao(false), JSON.stringify({ slug: 'ubs-demo', unidadeNome: null })]) {
    const servico = criarServicoFalso();
    servico.sempre('ATENDIMENTOS', { falha: 'Failed to fetch' });
    const painel = await abrirPainel({ servico, armazenado: { painel_v5: armazenado } });
    try {
      await painel.avancar(150 * 1000);
      assert.equal(aviso(painel), null);
      assert.equal(painel.app.config.avisoSemConexao, false);
    } finally {
      painel.fechar();
    }
  }
});

test('the choice is kept with the panel configuration, slug and unit unchanged', async () => {
  const painel = await abrirPainel({ armazenado: { painel_v5: configuracao(false) } });
  try {
    painel.app.abrirConfigModal();
    await painel.assentar();
    const caixa = painel.document.querySelector('.opcao-aviso input[type="checkbox"]');
    assert.equal(caixa.checked, false);
    assert.equal(painel.document.querySelector('.opcao-aviso').textContent.trim(), 'Avisar na tela quando ficar sem conexão');
    caixa.click();
    await painel.assentar();
    await painel.clicar('SALVAR E INICIAR');
    assert.equal(painel.armazenamento.painel_v5, '{"slug":"ubs-demo","unidadeNome":null,"avisoSemConexao":true}');
  } finally {
    painel.fechar();
  }
});
