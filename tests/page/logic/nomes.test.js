// The name a patient is called by (the social name when the record has one) and how much of it
// the panel shows and says: the whole name, or the first name and initials. Each record is
// followed through the waiting list, the call pane, the strip on screen, the strip sent to the
// service and the spoken sentence; the initials sentence is also rendered by espeak-ng's pt-BR
// voice, the one the shell speaks with, and kept in test-artifacts/page/.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { abrirPainel, configuracaoArmazenada, criarServicoFalso, simples } from '../support/pagina.js';
import { ARTIFACT_DIR } from '../support/page-server.js';

const anuncio = (nome, destino) => `Atenção paciente: ${nome}. Comparecer ao: ${destino}`;
const LONGO = 'MARIA DA CONCEIÇÃO APARECIDA DE ALBUQUERQUE CAVALCANTI FIGUEIREDO DO NASCIMENTO SANTOS OLIVEIRA';

function armazenado(escolhas = {}) {
  return {
    painel_v5: JSON.stringify({ slug: 'ubs-demo', unidadeNome: null, ...escolhas }),
    c_user: 'enfermeira',
    data_ultimo_uso: '14/03/2025',
  };
}

describe('first name and initials', () => {
  let painel;
  before(async () => {
    painel = await abrirPainel();
  });
  after(() => painel.fechar());

  const casos = [
    // [name as sent, on screen, spoken]
    ['Maria Aparecida da Silva Oliveira', 'Maria A. S. O.', 'Maria, á, ésse, ó'],
    ['Maria', 'Maria', 'Maria'],
    ['  João   dos  Santos  ', 'João S.', 'João, ésse'],
    ['Ana de Souza e Lima', 'Ana S. L.', 'Ana, ésse, éle'],
    ['Pedro Das Neves Do Carmo', 'Pedro N. C.', 'Pedro, êne, cê'],
    ['Ana-Clara Silva-Santos', 'Ana-Clara S.-S.', 'Ana-Clara, ésse, ésse'],
    ['Érica Ávila Ünger', 'Érica Á. Ü.', 'Érica, á, u'],
    ['josé çandido da luz', 'josé Ç. L.', 'josé, cê, éle'],
    ["Joana D'Arc Medeiros", 'Joana A. M.', 'Joana, á, ême'],
    ['MARIA DE LOURDES XAVIER', 'MARIA L. X.', 'MARIA, éle, xis'],
    ['Carlos Magno Dias', 'Carlos M. D.', 'Carlos, ême, dê'],
    ['Lúcia\tHelena\nKfouri', 'Lúcia H. K.', 'Lúcia, agá, cá'],
    ['Paulo - Neto', 'Paulo N.', 'Paulo, êne'],
    ['', '', ''],
    ['   ', '', ''],
  ];
  for (const [nome, tela, falado] of casos) {
    test(JSON.stringify(nome), () => {
      assert.equal(painel.window.primeiroNomeEIniciais(nome), tela);
      assert.equal(painel.window.primeiroNomeEIniciaisFalados(nome), falado);
    });
  }
});

describe('every record, in every place its name appears', () => {
  const casos = [
    // [nome_paciente, nome_social, whole name, first name and initials, spoken initials]
    ['Roberto Carlos Lima', undefined, 'Roberto Carlos Lima', 'Roberto C. L.', 'Roberto, cê, éle'],
    ['Roberto Carlos Lima', 'Roberta Lima', 'Roberta Lima', 'Roberta L.', 'Roberta, éle'],
    ['Roberto Carlos Lima', '', 'Roberto Carlos Lima', 'Roberto C. L.', 'Roberto, cê, éle'],
    ['Roberto Carlos Lima', '   ', 'Roberto Carlos Lima', 'Roberto C. L.', 'Roberto, cê, éle'],
    ['Roberto Carlos Lima', null, 'Roberto Carlos Lima', 'Roberto C. L.', 'Roberto, cê, éle'],
    [LONGO, undefined, LONGO, 'MARIA C. A. A. C. F. N. S. O.', 'MARIA, cê, á, á, cê, éfe, êne, ésse, ó'],
    ['José da Silva', LONGO, LONGO, 'MARIA C. A. A. C. F. N. S. O.', 'MARIA, cê, á, á, cê, éfe, êne, ésse, ó'],
  ];
  for (const exibicaoNome of ['completo', 'iniciais']) {
    for (const [civil, social, inteiro, curto, faladoCurto] of casos) {
      test(`${exibicaoNome}: ${JSON.stringify(civil)} / ${JSON.stringify(social)}`, async () => {
        const naTela = exibicaoNome === 'iniciais' ? curto : inteiro;
        const falado = exibicaoNome === 'iniciais' ? faladoCurto : inteiro;
        const registro = (status) => ({
          id_atendimento: 7, nome_paciente: civil, status_atendimento: status, idade: 40, prioridade_risco: 1,
          classificacao_risco: 'BAIXA', dt_inicio: '2025-03-14 07:40:00', unidade_saude: 'UBS Vila Nova',
          ...(social === undefined ? {} : { nome_social: social }),
        });
        const servico = criarServicoFalso({ atendimentos: [registro('AGUARDANDO')] });
        const painel = await abrirPainel({ servico, shell: { senha: 'segredo' }, armazenado: armazenado({ exibicaoNome }) });
        try {
          await painel.avancar(2000);
          assert.deepEqual(painel.textos('.card-nome'), [`1. ${naTela}`]);
          servico.atendimentos = [registro('EM ESCUTA INICIAL')];
          await painel.avancar(2000);
          assert.equal(painel.texto('.paciente-nome'), naTela);
          assert.deepEqual(painel.textos('.history-nome'), [naTela]);
          // The strip sent to the service carries the name the patient is called by, whole, so
          // that every panel of the unit calls the same person by the same name.
          const enviado = painel.servico.pedidosDo('sincronizar').at(-1).payload.dados[0];
          assert.equal(enviado.nome_paciente, social && social.trim() ? social : civil);
          assert.equal(enviado.destino, 'SALA DE TRIAGEM');
          await painel.avancar(1500);
          assert.deepEqual(painel.fala.faladas.map((f) => f.text), [anuncio(falado, 'SALA DE TRIAGEM')]);
          painel.fala.terminar();

          // A restart reads the strip back from the service and draws the same name.
          const novo = await painel.reiniciar();
          try {
            assert.deepEqual(novo.textos('.history-nome'), [naTela]);
            assert.deepEqual(novo.erros, []);
          } finally {
            novo.fechar();
          }
        } finally {
          painel.fechar();
        }
      });
    }
  }
});

test('a configuration stored before the display choices existed runs with the defaults', async () => {
  const servico = criarServicoFalso({
    atendimentos: [{ id_atendimento: 1, nome_paciente: 'Maria Aparecida da Silva', status_atendimento: 'AGUARDANDO', classificacao_risco: 'ALTA' }],
  });
  const antes = configuracaoArmazenada('ubs-demo', 'UBS Vila Nova');
  const painel = await abrirPainel({ servico, shell: { senha: 'segredo' }, armazenado: { painel_v5: antes, c_user: 'enfermeira' } });
  try {
    assert.deepEqual(simples(painel.app.config), { slug: 'ubs-demo', unidadeNome: 'UBS Vila Nova', exibicaoNome: 'completo', paletaAcessivel: false, avisoSemConexao: false });
    servico.atendimentos[0].unidade_saude = 'UBS Vila Nova';
    await painel.avancar(2000);
    assert.deepEqual(painel.textos('.card-nome'), ['1. Maria Aparecida da Silva']);
    assert.deepEqual(painel.textos('.classe-risco'), []);
    assert.equal(painel.document.querySelector('#app').classList.contains('paleta-acessivel'), false);

    // The overlay offers both choices at their defaults; saving unchanged stores what was there.
    await painel.tecla('F2');
    const exibicao = painel.document.querySelector('#exibicao-nome');
    assert.deepEqual([...exibicao.options].map((o) => o.textContent.trim()), ['Nome completo', 'Primeiro nome e iniciais']);
    assert.equal(exibicao.value, 'completo');
    assert.equal(painel.document.querySelector('.opcao-paleta').textContent.trim(), 'Paleta acessível (alto contraste)');
    assert.equal(painel.document.querySelector('.opcao-paleta input').checked, false);
    await painel.clicar('SALVAR E INICIAR');
    assert.equal(painel.armazenamento.painel_v5, antes);

    // Both choices changed: kept beside slug and unit, which keep their meaning for an older page.
    await painel.tecla('F2');
    const exibicaoDeNovo = painel.document.querySelector('#exibicao-nome');
    exibicaoDeNovo.value = 'iniciais';
    exibicaoDeNovo.dispatchEvent(new painel.window.Event('change'));
    painel.document.querySelector('.opcao-paleta input').click();
    await painel.assentar();
    await painel.clicar('SALVAR E INICIAR');
    const gravada = JSON.parse(painel.armazenamento.painel_v5);
    assert.deepEqual(gravada, { slug: 'ubs-demo', unidadeNome: 'UBS Vila Nova', exibicaoNome: 'iniciais', paletaAcessivel: true });
    await painel.avancar(2000);
    assert.deepEqual(painel.textos('.card-nome'), ['1. Maria A. S.']);
    assert.deepEqual(painel.textos('.classe-risco'), ['RISCO ALTO']);
    assert.equal(painel.document.querySelector('#app').classList.contains('paleta-acessivel'), true);

    // And read back after a restart.
    const novo = await painel.reiniciar();
    try {
      assert.deepEqual(simples(novo.app.config), { ...gravada, avisoSemConexao: false });
      await novo.avancar(2000);
      assert.deepEqual(novo.textos('.card-nome'), ['1. Maria A. S.']);
    } finally {
      novo.fechar();
    }
  } finally {
    painel.fechar();
  }
});

test('stored choices of unknown values read as the defaults', async () => {
  const painel = await abrirPainel({ armazenado: armazenado({ exibicaoNome: 'apelido', paletaAcessivel: 'sim' }) });
  try {
    assert.equal(painel.app.config.exibicaoNome, 'completo');
    assert.equal(painel.app.config.paletaAcessivel, false);
  } finally {
    painel.fechar();
  }
});

test('the risk class in words on every card of the accessible palette', async () => {
  const classes = [['ALTA', 'RISCO ALTO'], ['intermediária', 'RISCO INTERMEDIÁRIO'], [' BAIXA ', 'RISCO BAIXO'],
    ['NÃO CLASSIFICADO', 'NÃO CLASSIFICADO'], ['OUTRA', 'NÃO CLASSIFICADO'], [undefined, 'NÃO CLASSIFICADO']];
  const servico = criarServicoFalso({
    atendimentos: classes.map(([classificacao_risco], i) => ({ id_atendimento: i, nome_paciente: `P${i}`, status_atendimento: 'AGUARDANDO', classificacao_risco })),
  });
  const painel = await abrirPainel({ servico, armazenado: armazenado({ paletaAcessivel: true }) });
  try {
    await painel.avancar(2000);
    const cards = [...painel.document.querySelectorAll('.card')];
    assert.equal(cards.length, classes.length);
    const porNome = new Map(cards.map((c) => [c.querySelector('.card-nome').textContent.replace(/^\d+\.\s*/, '').trim(), c.querySelector('.classe-risco').textContent.trim()]));
    classes.forEach(([, texto], i) => assert.equal(porNome.get(`P${i}`), texto));
  } finally {
    painel.fechar();
  }
});

// The strip's colour comes from the call's priority number, so its words do too, even where the
// classification text says otherwise; without the palette the strip stays as designed.
test('the risk class in words on every strip item of the accessible palette, as its colour shows it', async () => {
  const chamadas = [
    // [prioridade_risco, classificacao_risco, words, colour]
    [10, 'BAIXA', 'RISCO ALTO', 'rgb(211, 47, 47)'],
    ['8', 'ALTA', 'RISCO INTERMEDIÁRIO', 'rgb(251, 192, 45)'],
    [5, undefined, 'RISCO BAIXO', 'rgb(56, 142, 60)'],
    [4.9, 'ALTA', 'NÃO CLASSIFICADO', 'rgb(25, 118, 210)'],
    [undefined, undefined, 'NÃO CLASSIFICADO', 'rgb(25, 118, 210)'],
  ];
  const faixa = async (escolhas) => {
    const servico = criarServicoFalso();
    servico.historicos.set('ubs-demo|HISTORICO_GERAL', chamadas.map(([prioridade_risco, classificacao_risco], i) => ({
      nome_paciente: `H${i}`, destino: 'CONSULTÓRIO MÉDICO', prioridade_risco, classificacao_risco,
    })));
    const painel = await abrirPainel({ servico, armazenado: armazenado(escolhas) });
    try {
      return [...painel.document.querySelectorAll('.history-item')].map((item) => ({
        palavras: item.querySelector('.history-risco')?.textContent.trim() ?? null,
        cor: item.style.borderLeftColor,
      }));
    } finally {
      painel.fechar();
    }
  };
  assert.deepEqual(await faixa({ paletaAcessivel: true }), chamadas.map(([, , palavras, cor]) => ({ palavras, cor })));
  assert.deepEqual(await faixa({}), chamadas.map(([, , , cor]) => ({ palavras: null, cor })));
});

// The pt-BR voice reads a lone letter with a full stop as a word, an article or a Roman numeral;
// the spoken initials must come out as the names of the letters.
test('espeak-ng pt-BR reads the spoken initials as the names of the letters', async () => {
  const painel = await abrirPainel();
  try {
    const nome = 'Camila Dias Lopes Mendes Xavier Oliveira';
    const frase = painel.window.textoDoAnuncio(painel.window.primeiroNomeEIniciaisFalados(nome), 'SALA DE TRIAGEM');
    assert.equal(frase, 'Atenção paciente: Camila, dê, éle, ême, xis, ó. Comparecer ao: SALA DE TRIAGEM');
    const fonemas = (texto) => execFileSync('espeak-ng', ['-v', 'pt-br', '-q', '-x', texto], { encoding: 'utf8' }).replace(/\s+/g, ' ').trim();
    const falado = fonemas(frase);
    // The letters alone, as the initials drawn on screen would be read: C., D., L. and M. are
    // Roman numerals to the voice.
    const comoNaTela = fonemas(painel.window.textoDoAnuncio(painel.window.primeiroNomeEIniciais(nome), 'SALA DE TRIAGEM'));
    fs.mkdirSync(ARTIFACT_DIR, { recursive: true });
    const wav = path.join(ARTIFACT_DIR, 'iniciais-faladas.wav');
    execFileSync('espeak-ng', ['-v', 'pt-br', '-s', '190', '-w', wav, frase]);
    fs.writeFileSync(path.join(ARTIFACT_DIR, 'iniciais-faladas.txt'),
      `${frase}\n${falado}\n\nas drawn on screen, for comparison:\n${comoNaTela}\n`);
    for (const letra of ["d'e", "'Ely", "'emy", "S'is", "'O"]) {
      assert.ok(falado.includes(letra), `${letra} in ${falado}`);
    }
    for (const numeral of ['k,in^', 's,iNkw', 'm\'iU']) assert.ok(!falado.includes(numeral), `${numeral} in ${falado}`);
    assert.ok(fs.statSync(wav).size > 20000);
  } finally {
    painel.fechar();
  }
});
