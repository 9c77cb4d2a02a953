// A scripted stand-in for the panel service, usable from jsdom (instalarFetchFalso) and from a
// browser harness that routes requests itself (call `servico.responder(payload)` and deliver the
// returned answer).
//
// By default it behaves like a small real service: one account, its units, its attendance records
// and the call strip of each history key, kept from the last "sincronizar". A test changes that
// state directly (`servico.atendimentos = [...]`) or scripts particular answers:
//
//   servico.proximas('ATENDIMENTOS', { falha: 'Failed to fetch' }, { json: null });  // one-shot, in order
//   servico.sempre('UNIDADES', { json: { success: false } });                         // until cleared
//
// Kinds are the `acao` ("login_painel", "sincronizar") or, for "ler_dados_painel", the `tipo`
// ("UNIDADES", "ATENDIMENTOS", and "HISTORICO" for every history key).
//
// An answer is one of
//   { json: <value>, status?: 200 }   the body is that value written as JSON
//   { corpo: '<text>', status? }      the body as raw text (an HTML error page, say)
//   { falha: '<message>' }            a network failure with that message
//   { nunca: true }                   no answer at all (only the page's own time limit ends it)
// and may carry `atrasoMs`, a delay before it is delivered.

export function tipoDoPedido(payload) {
  if (payload && payload.acao === 'ler_dados_painel') {
    return String(payload.tipo).startsWith('HISTORICO_') ? 'HISTORICO' : payload.tipo;
  }
  return payload ? payload.acao : undefined;
}

export function criarServicoFalso({
  usuario = 'enfermeira',
  senha = 'segredo',
  slug = 'ubs-demo',
  unidades = [{ no_unidade_saude: 'UBS Vila Nova' }, { no_unidade_saude: 'UBS São João' }],
  atendimentos = [],
} = {}) {
  const umaVez = new Map();
  const fixas = new Map();

  const servico = {
    usuario,
    senha,
    slug,
    unidades,
    atendimentos,
    // Strips kept per "slug|history key", as the last upload left them.
    historicos: new Map(),
    // Every request, in the order sent: { payload, tipo, metodo, cabecalhos, credenciais, corpo, instante }.
    pedidos: [],
    // Requests sent and neither answered nor aborted yet.
    abertos: 0,

    proximas(tipo, ...respostas) {
      if (!umaVez.has(tipo)) umaVez.set(tipo, []);
      umaVez.get(tipo).push(...respostas);
    },
    sempre(tipo, resposta) {
      if (resposta === undefined) fixas.delete(tipo);
      else fixas.set(tipo, resposta);
    },

    pedidosDo(tipo) {
      return servico.pedidos.filter((pedido) => pedido.tipo === tipo);
    },

    historico(slugConta, chave) {
      return servico.historicos.get(slugConta + '|' + chave);
    },

    responder(payload) {
      const tipo = tipoDoPedido(payload);
      const fila = umaVez.get(tipo);
      if (fila && fila.length > 0) return fila.shift();
      if (fixas.has(tipo)) return fixas.get(tipo);
      return { json: respostaPadrao(payload, tipo) };
    },
  };

  function respostaPadrao(payload, tipo) {
    switch (tipo) {
      case 'login_painel':
        return payload.user === servico.usuario && payload.pass === servico.senha
          ? { success: true, slug: servico.slug }
          : { success: false, error: 'Usuário ou senha inválidos' };
      case 'UNIDADES':
        return { success: true, data: servico.unidades };
      case 'ATENDIMENTOS':
        return { success: true, data: servico.atendimentos };
      case 'HISTORICO':
        return { success: true, data: servico.historico(payload.slug, payload.tipo) || [] };
      case 'sincronizar': {
        const auth = payload.auth || {};
        if (auth.user !== servico.usuario || auth.pass !== servico.senha) {
          return { success: false, error: 'Não autorizado' };
        }
        servico.historicos.set(auth.slug + '|' + payload.tipo_dado, payload.dados);
        return { success: true };
      }
      default:
        return { success: false, error: 'Ação desconhecida' };
    }
  }

  return servico;
}

// Replaces `fetch` in a jsdom window with the fake service. Honours the request's abort signal,
// so the page's own time limit can end a request that is never answered.
export function instalarFetchFalso(window, servico) {
  window.fetch = (url, init = {}) => {
    const payload = JSON.parse(init.body);
    servico.pedidos.push({
      url: String(url),
      payload,
      tipo: tipoDoPedido(payload),
      metodo: init.method,
      cabecalhos: init.headers,
      credenciais: init.credentials,
      corpo: init.body,
      instante: window.Date.now(),
    });
    const resposta = servico.responder(payload);
    servico.abertos += 1;
    let aberto = true;
    const fechar = () => {
      if (aberto) servico.abertos -= 1;
      aberto = false;
    };
    return new window.Promise((resolve, reject) => {
      const sinal = init.signal;
      if (sinal) {
        const abortar = () => {
          fechar();
          reject(sinal.reason || new window.Error('aborted'));
        };
        if (sinal.aborted) return abortar();
        sinal.addEventListener('abort', abortar);
      }
      if (resposta.nunca) return;
      const entregar = () => {
        fechar();
        if (resposta.falha !== undefined) reject(new window.TypeError(resposta.falha));
        else resolve(respostaHttp(window, resposta));
      };
      if (resposta.atrasoMs) window.setTimeout(entregar, resposta.atrasoMs);
      else entregar();
    });
  };
}

function respostaHttp(window, resposta) {
  const corpo = resposta.corpo !== undefined ? resposta.corpo : JSON.stringify(resposta.json);
  const status = resposta.status || 200;
  return {
    status,
    ok: status >= 200 && status < 300,
    text: async () => corpo,
    json: async () => window.JSON.parse(corpo),
  };
}
