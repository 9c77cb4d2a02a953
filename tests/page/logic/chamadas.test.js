// Call detection, the announcement queue and what the call pane and the strip show.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { abrirPainel, configuracaoArmazenada, criarServicoFalso, simples } from '../support/pagina.js';

const VOZ = 'VOZ_ubs-demo_GERAL';
const armazenadoPadrao = (unidadeNome = null) => ({
  painel_v5: configuracaoArmazenada('ubs-demo', unidadeNome),
  c_user: 'enfermeira',
  data_ultimo_uso: '14/03/2025',
});
const anuncio = (nome, destino) => `Atenção paciente: ${nome}. Comparecer ao: ${destino}`;
const falados = (painel) => painel.fala.faladas.map((f) => f.text);
const uploads = (painel) => painel.servico.pedidosDo('sincronizar').map((p) => p.payload);
const nomesNaFaixa = (painel) => painel.textos('.history-nome');

async function abrir(opcoes = {}) {
  return abrirPainel({ shell: { senha: 'segredo' }, armazenado: armazenadoPadrao(), ...opcoes });
}

test('the worked sequence: records 501 and 502 with a restart on the same day', async () => {
  const servico = criarServicoFalso();
  const maria = (status, extra = {}) => ({
    id_atendimento: 501, nome_paciente: 'Maria', status_atendimento: status, idade: 45, prioridade_risco: 9,
    classificacao_risco: 'INTERMEDIÁRIA', dt_inicio: '2025-03-14 07:40:00', unidade_saude: 'UBS Vila Nova', ...extra,
  });
  let painel = await abrir({ servico });
  try {
    // 1. Poll 1 (2 s): waiting, nothing queued, the status remembered.
    servico.atendimentos = [maria('AGUARDANDO')];
    await painel.avancar(2000);
    assert.equal(painel.app.pacientesAnterior['501'], 'AGUARDANDO');
    assert.equal(painel.app.filaAudio.length, 0);
    assert.deepEqual(painel.textos('.card-nome'), ['1. Maria']);

    // 2. Poll 2 (4 s): triage in mixed case, queued and its key stored at once.
    servico.atendimentos = [maria('Em Escuta Inicial')];
    await painel.avancar(2000);
    assert.deepEqual(simples(painel.app.historicoVoz.chaves), ['501_TRIAGEM']);
    assert.deepEqual(JSON.parse(painel.armazenamento[VOZ]), { chaves: ['501_TRIAGEM'] });
    assert.equal(painel.app.pacientesAnterior['501'], 'EM ESCUTA INICIAL');
    const naFila = painel.app.filaAudio.length === 1 ? painel.app.filaAudio[0].destino : painel.app.chamadaMaisRecente.destino;
    assert.equal(naFila, 'SALA DE TRIAGEM');

    // 3. Within the next second: on screen, first on the strip, uploaded, chime tried, then speech.
    await painel.avancar(1000);
    const mostradoEm = painel.agora();
    assert.equal(painel.texto('.chamada-atual'), '📢 CHAMANDO Maria SALA DE TRIAGEM');
    assert.equal(painel.texto('.paciente-nome'), 'Maria');
    assert.equal(painel.texto('.destino-box'), 'SALA DE TRIAGEM');
    assert.deepEqual(painel.textos('.card'), []);
    assert.equal(painel.texto('.lista-vazia'), '✅ Nenhum paciente aguardando');
    assert.deepEqual(nomesNaFaixa(painel), ['Maria']);
    assert.equal(painel.document.querySelector('.history-item').style.borderLeftColor, 'rgb(251, 192, 45)');
    assert.deepEqual(uploads(painel).map((u) => u.dados.map((c) => c.destino)), [['SALA DE TRIAGEM']]);
    assert.deepEqual(uploads(painel)[0].auth, { slug: 'ubs-demo', user: 'enfermeira', pass: 'segredo' });
    assert.equal(uploads(painel)[0].dados[0].unidade_saude, 'UBS Vila Nova'); // every field carried along
    assert.deepEqual(painel.tocados.map((t) => t.src), ['ding.mp3']);
    assert.ok(painel.tocados[0].instante <= mostradoEm);
    assert.equal(painel.app.estaFalando, true);
    await painel.avancar(painel.tocados[0].instante + 1499 - painel.agora());
    assert.equal(painel.fala.faladas.length, 0);
    await painel.avancar(1);
    assert.deepEqual(falados(painel), [anuncio('Maria', 'SALA DE TRIAGEM')]);
    assert.equal(painel.fala.faladas[0].lang, 'pt-BR');
    assert.equal(painel.fala.faladas[0].rate, 1.1);

    // 4. Poll 3, during the speech: consultation with the code in lower case.
    servico.atendimentos = [maria('EM ATENDIMENTO', { tipo_atendimento: 'crm' })];
    await painel.avancar(2000);
    assert.deepEqual(simples(painel.app.historicoVoz.chaves), ['501_TRIAGEM', '501_CONSULTORIO']);
    assert.deepEqual(simples(painel.app.filaAudio).map((i) => i.destino), ['CONSULTÓRIO MÉDICO']);

    // 5. Nothing moves while the first utterance plays; 1 s after its end the next call follows.
    await painel.avancar(5000);
    assert.equal(painel.app.chamadaMaisRecente.destino, 'SALA DE TRIAGEM');
    painel.fala.terminar();
    const fimEm = painel.agora();
    await painel.avancar(999);
    assert.equal(painel.app.estaFalando, true);
    await painel.avancar(1001);
    assert.equal(painel.app.chamadaMaisRecente.destino, 'CONSULTÓRIO MÉDICO');
    assert.ok(painel.agora() - fimEm <= 2000);
    assert.deepEqual(painel.textos('.history-destino'), ['CONSULTÓRIO MÉDICO', 'SALA DE TRIAGEM']);
    assert.deepEqual(uploads(painel).map((u) => u.dados.length), [1, 2]);
    await painel.avancar(1500);
    assert.deepEqual(falados(painel), [anuncio('Maria', 'SALA DE TRIAGEM'), anuncio('Maria', 'CONSULTÓRIO MÉDICO')]);
    painel.fala.terminar();

    // 6. Later polls with the same status: nothing more.
    await painel.avancar(10000);
    assert.equal(painel.fala.faladas.length, 2);
    assert.equal(painel.app.filaAudio.length, 0);
    assert.equal(painel.app.estaFalando, false);

    // 7. Restart on the same day: no announcement, empty call pane, the strip from the service.
    painel = await painel.reiniciar();
    assert.deepEqual(simples(painel.app.historicoVoz.chaves), ['501_TRIAGEM', '501_CONSULTORIO']);
    await painel.avancar(2000);
    assert.equal(painel.app.pacientesAnterior['501'], 'EM ATENDIMENTO');
    await painel.avancar(4000);
    assert.equal(painel.fala.faladas.length, 0);
    assert.equal(painel.app.filaAudio.length, 0);
    assert.equal(painel.texto('.chamada-atual'), '📭 AGUARDANDO CHAMADA');
    assert.deepEqual(painel.textos('.history-destino'), ['CONSULTÓRIO MÉDICO', 'SALA DE TRIAGEM']);
    assert.deepEqual(painel.textos('.card-nome'), ['1. Maria']);

    // 8. Record 502, first seen already in consultation: announced once.
    servico.atendimentos = [maria('EM ATENDIMENTO', { tipo_atendimento: 'crm' }),
      { id_atendimento: 502, nome_paciente: 'João', status_atendimento: 'EM ATENDIMENTO', tipo_atendimento: 'ODO' }];
    await painel.avancar(3000);
    assert.equal(painel.texto('.destino-box'), 'CONSULTÓRIO DE ODONTOLOGIA');
    painel.fala.duracaoMs = 3000;
    await painel.avancar(1500);
    painel.fala.terminar();
    await painel.avancar(20000);
    assert.deepEqual(falados(painel), [anuncio('João', 'CONSULTÓRIO DE ODONTOLOGIA')]);
    assert.deepEqual(nomesNaFaixa(painel), ['João', 'Maria', 'Maria']);
    assert.deepEqual(painel.erros, []);
  } finally {
    painel.fechar();
  }
});

// Runs polls 2 s apart with utterances that end by themselves, then lets the queue drain.
async function anunciosDe(polls, opcoes = {}) {
  const painel = await abrir(opcoes);
  try {
    painel.fala.duracaoMs = 2000;
    for (const registros of polls) {
      painel.servico.atendimentos = registros;
      await painel.avancar(2000);
    }
    await painel.avancar(30000);
    return { falados: falados(painel), chaves: simples(painel.app.historicoVoz.chaves), anteriores: { ...painel.app.pacientesAnterior } };
  } finally {
    painel.fechar();
  }
}

const r = (id, status, tipo, extra = {}) => ({ id_atendimento: id, nome_paciente: 'P' + id, status_atendimento: status, tipo_atendimento: tipo, ...extra });

test('status changes that call, and those that do not', async () => {
  const casos = [
    ['back and forth on one day: one announcement',
      [[r(1, 'EM ATENDIMENTO', 'CRM')], [r(1, 'AGUARDANDO')], [r(1, 'EM ATENDIMENTO', 'CRM')]],
      [anuncio('P1', 'CONSULTÓRIO MÉDICO')]],
    ['straight to consultation, then triage: both',
      [[r(1, 'AGUARDANDO')], [r(1, 'EM ATENDIMENTO', 'MED')], [r(1, 'EM ESCUTA INICIAL')]],
      [anuncio('P1', 'CONSULTÓRIO MÉDICO'), anuncio('P1', 'SALA DE TRIAGEM')]],
    ['changes only of case or blanks are no change',
      [[r(1, 'em escuta inicial')], [r(1, '  EM ESCUTA INICIAL\n')], [r(1, 'Em Escuta Inicial')]],
      [anuncio('P1', 'SALA DE TRIAGEM')]],
    ['one record twice in one answer: once',
      [[r(1, 'EM ESCUTA INICIAL'), r(1, 'EM ESCUTA INICIAL')]],
      [anuncio('P1', 'SALA DE TRIAGEM')]],
    ['a number id and its text are one record',
      [[r(5, 'AGUARDANDO')], [r('5', 'EM ESCUTA INICIAL')], [r(5, 'EM ESCUTA INICIAL')]],
      [anuncio('P5', 'SALA DE TRIAGEM')]],
    ['unknown and blank codes give the plain consulting room',
      [[r(1, 'EM ATENDIMENTO', ' CRM'), r(2, 'EM ATENDIMENTO', 'XYZ'), r(3, 'EM ATENDIMENTO', ''), r(4, 'EM ATENDIMENTO'),
        r(6, 'EM ATENDIMENTO', 'crefito')]],
      [anuncio('P1', 'CONSULTÓRIO'), anuncio('P2', 'CONSULTÓRIO'), anuncio('P3', 'CONSULTÓRIO'), anuncio('P4', 'CONSULTÓRIO'),
        anuncio('P6', 'CONSULTÓRIO DE FISIOTERAPIA')]],
    ['other statuses, empty ones and finished ones call no one',
      [[r(1, 'AGUARDANDO'), r(2, ''), r(3, 'DESISTIU'), r(4, 'EM TRIAGEM')]],
      []],
    ['an empty status is remembered, so a later call is still a change',
      [[r(1, '')], [r(1, 'EM ESCUTA INICIAL')]],
      [anuncio('P1', 'SALA DE TRIAGEM')]],
  ];
  for (const [nome, polls, esperado] of casos) {
    const { falados: ditos } = await anunciosDe(polls);
    assert.deepEqual(ditos, esperado, nome);
  }
});

test('another unit in a calling status is neither announced nor remembered', async () => {
  const resultado = await anunciosDe(
    [[r(1, 'EM ESCUTA INICIAL', undefined, { unidade_saude: 'UBS São João' }),
      r(2, 'EM ESCUTA INICIAL', undefined, { unidade_saude: 'UBS Vila Nova' }),
      r(3, 'EM ESCUTA INICIAL', undefined, { unidade_saude: 'UBS Vila Nova ' })]],
    { armazenado: armazenadoPadrao('UBS Vila Nova') });
  assert.deepEqual(resultado.falados, [anuncio('P2', 'SALA DE TRIAGEM')]);
  assert.deepEqual(Object.keys(resultado.anteriores), ['2']);
});

test('the 201st key drops the first, whose record can then be called again', async () => {
  const chaves = Array.from({ length: 200 }, (_, i) => `${i + 1}_TRIAGEM`);
  const armazenado = { ...armazenadoPadrao(), [VOZ]: JSON.stringify({ chaves }) };
  const resultado = await anunciosDe([[r(201, 'EM ESCUTA INICIAL')], [r(201, 'EM ESCUTA INICIAL'), r(1, 'EM ESCUTA INICIAL')],
    [r(201, 'EM ESCUTA INICIAL'), r(150, 'EM ESCUTA INICIAL')]], { armazenado });
  assert.deepEqual(resultado.falados, [anuncio('P201', 'SALA DE TRIAGEM'), anuncio('P1', 'SALA DE TRIAGEM')]);
  assert.equal(resultado.chaves.length, 200);
  assert.deepEqual(resultado.chaves.slice(0, 2), ['3_TRIAGEM', '4_TRIAGEM']);
  assert.deepEqual(resultado.chaves.slice(-2), ['201_TRIAGEM', '1_TRIAGEM']);
});

test('two calls in one poll: in order received, the second 1 to 2 s after the first speech ends', async () => {
  const painel = await abrir();
  try {
    painel.servico.atendimentos = [r(1, 'EM ESCUTA INICIAL'), r(2, 'EM ATENDIMENTO', 'ENF')];
    await painel.avancar(3000);
    assert.equal(painel.app.chamadaMaisRecente.id_atendimento, 1);
    await painel.avancar(2000);
    painel.fala.terminar();
    const fim = painel.agora();
    let mostradoEm = null;
    for (let t = 0; t < 3000 && mostradoEm === null; t += 100) {
      await painel.avancar(100);
      if (painel.app.chamadaMaisRecente.id_atendimento === 2) mostradoEm = painel.agora() - fim;
    }
    assert.ok(mostradoEm >= 1000 && mostradoEm <= 2000, `second call shown ${mostradoEm} ms after the end`);
    assert.deepEqual(nomesNaFaixa(painel), ['P2', 'P1']);
  } finally {
    painel.fechar();
  }
});

test('a call queued but not yet spoken at a restart is not announced after it', async () => {
  const servico = criarServicoFalso({ atendimentos: [r(1, 'EM ESCUTA INICIAL'), r(2, 'EM ESCUTA INICIAL')] });
  let painel = await abrir({ servico });
  try {
    await painel.avancar(3000);
    assert.equal(painel.app.filaAudio.length, 1);
    painel = await painel.reiniciar();
    painel.fala.duracaoMs = 1000;
    await painel.avancar(20000);
    assert.deepEqual(falados(painel), []);
  } finally {
    painel.fechar();
  }
});

test('with five calls on the strip a new one goes first and the oldest leaves', async () => {
  const servico = criarServicoFalso();
  servico.historicos.set('ubs-demo|HISTORICO_GERAL', [5, 4, 3, 2, 1].map((i) => ({ nome_paciente: 'H' + i, destino: 'X' })));
  const painel = await abrir({ servico });
  try {
    assert.deepEqual(nomesNaFaixa(painel), ['H5', 'H4', 'H3', 'H2', 'H1']);
    servico.atendimentos = [r(9, 'EM ESCUTA INICIAL')];
    await painel.avancar(3000);
    assert.deepEqual(nomesNaFaixa(painel), ['P9', 'H5', 'H4', 'H3', 'H2']);
    assert.deepEqual(servico.historico('ubs-demo', 'HISTORICO_GERAL').map((c) => c.nome_paciente), ['P9', 'H5', 'H4', 'H3', 'H2']);
  } finally {
    painel.fechar();
  }
});

test('a speech error, a speech that never ends, and no speech at all release the queue', async () => {
  const painel = await abrir();
  try {
    painel.servico.atendimentos = [r(1, 'EM ESCUTA INICIAL'), r(2, 'EM ESCUTA INICIAL'), r(3, 'EM ESCUTA INICIAL')];
    await painel.avancar(3000); // P1 on screen
    await painel.avancar(1500); // P1 speaking
    painel.fala.falhar(0, 'synthesis-failed');
    await painel.avancar(999);
    assert.equal(painel.app.estaFalando, true);
    await painel.avancar(1001);
    assert.equal(painel.app.chamadaMaisRecente.id_atendimento, 2);
    await painel.avancar(1500);
    assert.equal(falados(painel).length, 2);
    const falaP2Em = painel.fala.instantes[1];
    // P2's speech never ends: the queue waits a generous 30 s from the start of the speech.
    await painel.avancar(falaP2Em + 30000 - 1 - painel.agora());
    assert.equal(painel.app.chamadaMaisRecente.id_atendimento, 2);
    assert.equal(painel.fala.canceladas, 0);
    await painel.avancar(1);
    assert.equal(painel.fala.canceladas, 1);
    await painel.avancar(2000);
    assert.equal(painel.app.chamadaMaisRecente.id_atendimento, 3);
    assert.ok(painel.agora() - falaP2Em <= 32000);
    // A late end of the abandoned utterance does not cut the next one short.
    painel.fala.terminar(1);
    await painel.avancar(1500);
    assert.equal(painel.app.estaFalando, true);
    assert.deepEqual(falados(painel), ['P1', 'P2', 'P3'].map((n) => anuncio(n, 'SALA DE TRIAGEM')));
  } finally {
    painel.fechar();
  }

  // A web view without speech synthesis at all still shows every call in turn.
  const mudo = await abrir();
  try {
    delete mudo.window.speechSynthesis;
    delete mudo.window.SpeechSynthesisUtterance;
    mudo.servico.atendimentos = [r(1, 'EM ESCUTA INICIAL'), r(2, 'EM ESCUTA INICIAL')];
    await mudo.avancar(8000);
    assert.deepEqual(nomesNaFaixa(mudo), ['P2', 'P1']);
  } finally {
    mudo.fechar();
  }
});

test('saving the configuration empties the panel but plays what was already queued', async () => {
  const painel = await abrir();
  try {
    painel.servico.atendimentos = [r(1, 'EM ESCUTA INICIAL'), r(2, 'EM ESCUTA INICIAL')];
    await painel.avancar(3000);
    await painel.tecla('F2');
    await painel.clicar('SALVAR E INICIAR');
    assert.equal(painel.app.chamadaMaisRecente, null);
    assert.equal(painel.app.filaAudio.length, 1);
    assert.deepEqual(Object.keys(painel.app.pacientesAnterior), []);
    // Same configuration: the voice history is read back, so nothing is announced twice.
    assert.deepEqual(simples(painel.app.historicoVoz.chaves), ['1_TRIAGEM', '2_TRIAGEM']);
    painel.fala.duracaoMs = 1000;
    await painel.avancar(1500);
    painel.fala.terminar(0);
    await painel.avancar(20000);
    assert.deepEqual(falados(painel), ['P1', 'P2'].map((n) => anuncio(n, 'SALA DE TRIAGEM')));
  } finally {
    painel.fechar();
  }
});
