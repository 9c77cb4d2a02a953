// The status page's script: signs in, then asks for the list of panels
// every few seconds and shows it, silent panels first. The session token
// lives only in this page's memory; closing the page ends it here.
'use strict';

const ATUALIZAR_A_CADA_MS = 10000;

let sessao = null;
let temporizador = null;

function pedir(corpo) {
  return fetch('/painel/estado', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(corpo),
    cache: 'no-store',
  }).then((resposta) => resposta.json());
}

// "há 5 s", "há 3 min", "há 2 h 5 min", "há 3 dias".
function haQuanto(segundos) {
  if (segundos < 60) {
    return 'há ' + Math.max(0, Math.floor(segundos)) + ' s';
  }
  const minutos = Math.floor(segundos / 60);
  if (minutos < 60) {
    return 'há ' + minutos + ' min';
  }
  const horas = Math.floor(minutos / 60);
  if (horas < 48) {
    const resto = minutos % 60;
    return 'há ' + horas + ' h' + (resto ? ' ' + resto + ' min' : '');
  }
  return 'há ' + Math.floor(horas / 24) + ' dias';
}

function linha(texto, classe) {
  const elemento = document.createElement('div');
  elemento.className = classe;
  elemento.textContent = texto;
  return elemento;
}

function mostrar(resposta) {
  const lista = document.getElementById('paineis');
  const itens = resposta.paineis.map((painel) => {
    const item = document.createElement('li');
    item.className = painel.estado;
    item.appendChild(linha(painel.nome || 'Painel sem nome', 'nome'));
    const consulta = painel.ultima_consulta
      ? 'última consulta ' + haQuanto(resposta.agora - painel.ultima_consulta)
      : 'nenhuma consulta ainda';
    const estado = { silencioso: ' — sem resposta', dormindo: ' — fora do horário', respondendo: '' };
    item.appendChild(linha(consulta + (estado[painel.estado] || ''), 'detalhe consulta'));
    item.appendChild(linha(painel.endereco, 'detalhe endereco'));
    item.appendChild(linha(painel.navegador, 'detalhe navegador'));
    return item;
  });
  lista.replaceChildren(...itens);
  const silenciosos = resposta.paineis.filter((painel) => painel.estado === 'silencioso').length;
  document.getElementById('resumo').textContent =
    resposta.paineis.length + ' painéis, ' + silenciosos + ' sem resposta' +
    (resposta.horario ? ' · horário: ' + resposta.horario : '');
}

function sair(mensagem) {
  sessao = null;
  clearInterval(temporizador);
  document.getElementById('estado').hidden = true;
  document.getElementById('entrada').hidden = false;
  document.getElementById('erro').textContent = mensagem;
}

function atualizar() {
  if (!sessao) {
    return;
  }
  pedir({ acao: 'listar', sessao }).then((resposta) => {
    if (!resposta.success) {
      sair(resposta.error);
      return;
    }
    document.getElementById('erro').textContent = '';
    mostrar(resposta);
  }).catch(() => {
    document.getElementById('erro').textContent = 'Sem conexão com o serviço. Tentando de novo…';
  });
}

// Ends the session at the service too, so that the token is worth nothing
// even to whoever saw it; the page shows the sign-in again whatever the
// answer.
document.getElementById('sair').addEventListener('click', () => {
  const encerrada = sessao;
  sair('');
  if (encerrada) {
    pedir({ acao: 'sair', sessao: encerrada }).catch(() => {});
  }
});

document.getElementById('entrada').addEventListener('submit', (evento) => {
  evento.preventDefault();
  const senha = document.getElementById('senha');
  const pedido = { acao: 'entrar', user: document.getElementById('usuario').value, pass: senha.value };
  senha.value = '';
  pedir(pedido).then((resposta) => {
    if (!resposta.success) {
      sair(resposta.error);
      return;
    }
    sessao = resposta.sessao;
    document.getElementById('entrada').hidden = true;
    document.getElementById('estado').hidden = false;
    document.getElementById('erro').textContent = '';
    atualizar();
    temporizador = setInterval(atualizar, ATUALIZAR_A_CADA_MS);
  }).catch(() => {
    document.getElementById('erro').textContent = 'Sem conexão com o serviço.';
  });
});
