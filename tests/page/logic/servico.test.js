// The service client: request form, retries with their console lines, the per-attempt time limit,
// and what each reader makes of answers that are not successful objects.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { abrirPainel, configuracaoArmazenada, simples } from '../support/pagina.js';

let painel;
beforeEach(async () => {
  painel = await abrirPainel();
});
afterEach(() => painel.fechar());

// Starts one apiFetch and records when it settles, without waiting for it.
function iniciar(payload) {
  const inicio = painel.agora();
  const estado = { resultado: undefined, duracao: undefined, erro: undefined };
  painel.window.apiFetch(payload).then(
    (resultado) => Object.assign(estado, { resultado, duracao: painel.agora() - inicio }),
    (erro) => Object.assign(estado, { erro }));
  return estado;
}

const instantesDosPedidos = (inicio) => painel.servico.pedidos.map((p) => p.instante - inicio);

test('one POST of JSON to the service URL, fields in the order given', async () => {
  const estado = iniciar({ acao: 'ler_dados_painel', slug: 'ubs-demo', tipo: 'UNIDADES' });
  await painel.assentar();
  const [pedido] = painel.servico.pedidos;
  assert.equal(pedido.url, painel.window.eval('SERVICE_URL'));
  assert.match(pedido.url, /\/sincronizar\/painel\.php$/);
  assert.equal(pedido.metodo, 'POST');
  assert.equal(pedido.credenciais, 'omit');
  assert.deepEqual(simples(pedido.cabecalhos), { 'Content-Type': 'application/json' });
  assert.equal(pedido.corpo, '{"acao":"ler_dados_painel","slug":"ubs-demo","tipo":"UNIDADES"}');
  assert.equal(estado.resultado.success, true);
});

test('an unreachable service: four attempts 1 s apart, lines 3, 2, 1, then the failure record', async () => {
  const inicio = painel.agora();
  painel.servico.sempre('UNIDADES', { falha: 'Failed to fetch' });
  const estado = iniciar({ acao: 'ler_dados_painel', slug: 's', tipo: 'UNIDADES' });
  await painel.avancar(2999);
  assert.equal(estado.resultado, undefined);
  await painel.avancar(1);
  assert.deepEqual(simples(estado.resultado), { success: false, error: 'Failed to fetch' });
  assert.equal(estado.duracao, 3000);
  assert.deepEqual(instantesDosPedidos(inicio), [0, 1000, 2000, 3000]);
  assert.deepEqual(painel.consola, ['🔁 Retry... 3', '🔁 Retry... 2', '🔁 Retry... 1']);
});

test('each answer kind: retried or handed back as it is', async () => {
  const casos = [
    // [answers in order, attempts made, what the caller gets]
    [[{ status: 500, json: { success: false, error: 'falhou' } }], 1, { success: false, error: 'falhou' }],
    [[{ status: 200, corpo: '<html><body>Erro</body></html>' }, { json: { success: true } }], 2, { success: true }],
    [[{ falha: 'Failed to fetch' }, { json: { success: true, data: [] } }], 2, { success: true, data: [] }],
    [[{ json: null }], 1, null],
    [[{ json: 5 }], 1, 5],
    [[{ json: [1, 2] }], 1, [1, 2]],
    [[{ corpo: '' }, { corpo: '' }, { corpo: '' }, { corpo: '{' }], 4, undefined],
  ];
  for (const [respostas, tentativas, esperado] of casos) {
    painel.servico.pedidos.length = 0;
    painel.consola.length = 0;
    painel.servico.proximas('UNIDADES', ...respostas);
    const estado = iniciar({ acao: 'ler_dados_painel', slug: 's', tipo: 'UNIDADES' });
    await painel.avancar(5000);
    const rotulo = JSON.stringify(respostas);
    assert.equal(painel.servico.pedidos.length, tentativas, rotulo);
    assert.equal(painel.consola.length, tentativas - 1, rotulo);
    if (esperado === undefined) {
      assert.equal(estado.resultado.success, false, rotulo);
      assert.equal(typeof estado.resultado.error, 'string', rotulo);
    } else {
      assert.deepEqual(simples(estado.resultado), esperado, rotulo);
    }
    assert.equal(estado.erro, undefined, rotulo);
  }
});

test('a first failure and a second success: the caller sees the second, 1 s late', async () => {
  painel.servico.proximas('UNIDADES', { falha: 'Connection refused' }, { json: { success: true, data: ['x'] } });
  const estado = iniciar({ acao: 'ler_dados_painel', slug: 's', tipo: 'UNIDADES' });
  await painel.avancar(1000);
  assert.deepEqual(simples(estado.resultado), { success: true, data: ['x'] });
  assert.equal(estado.duracao, 1000);
});

test('an attempt that is never answered counts as failed after 10 s', async () => {
  const inicio = painel.agora();
  painel.servico.sempre('UNIDADES', { nunca: true });
  const estado = iniciar({ acao: 'ler_dados_painel', slug: 's', tipo: 'UNIDADES' });
  await painel.avancar(9999);
  assert.equal(painel.servico.pedidos.length, 1);
  assert.equal(painel.consola.length, 0);
  await painel.avancar(1);
  assert.deepEqual(painel.consola, ['🔁 Retry... 3']);
  await painel.avancar(33000);
  assert.deepEqual(instantesDosPedidos(inicio), [0, 11000, 22000, 33000]);
  assert.equal(estado.duracao, 43000);
  assert.equal(estado.resultado.success, false);
  assert.match(estado.resultado.error, /não respondeu/);
  // A late answer is the next attempt's business only: a slow one inside the limit still counts.
  painel.servico.sempre('UNIDADES', { atrasoMs: 9000, json: { success: true } });
  const lento = iniciar({ acao: 'ler_dados_painel', slug: 's', tipo: 'UNIDADES' });
  await painel.avancar(9000);
  assert.deepEqual(simples(lento.resultado), { success: true });
});

test('a service that never answers does not pile up requests from the poll', async () => {
  const configurado = await abrirPainel({ armazenado: { painel_v5: configuracaoArmazenada('ubs-demo') } });
  try {
    configurado.servico.sempre('ATENDIMENTOS', { nunca: true });
    await configurado.avancar(120000);
    // Without a time limit every poll of those two minutes would still be waiting (60 of them);
    // with it a poll gives up after 4 attempts of 10 s and 3 pauses of 1 s, so only the polls of
    // the last 43 s can be.
    assert.ok(configurado.servico.abertos <= 22, `requests in flight: ${configurado.servico.abertos}`);
    assert.ok(configurado.servico.pedidosDo('ATENDIMENTOS').length > 60);
  } finally {
    configurado.fechar();
  }
});
