// The scripted stand-in for the panel service (servico-falso.js) answered
// inside a Chromium context by routing the page's service address, with the
// options in English as the rendering tests give them. Like the real
// service, it refuses to read or store the strips of another account's slug.
import { criarServicoFalso, tipoDoPedido } from './servico-falso.js';

export class FakeService {
  constructor({
    user = 'recepcao',
    pass = 'segredo',
    slug = 'ubs-demo',
    units = [],
    records = [],
    histories = {},
  } = {}) {
    this.account = { user, pass, slug };
    this.servico = criarServicoFalso({
      usuario: user,
      senha: pass,
      slug,
      unidades: units.map((no_unidade_saude) => ({ no_unidade_saude })),
      atendimentos: records,
    });
    for (const [key, strip] of Object.entries(histories)) this.servico.historicos.set(`${slug}|${key}`, strip);
  }

  // The attendance records the polls get; may be replaced at any time.
  get records() {
    return this.servico.atendimentos;
  }

  set records(records) {
    this.servico.atendimentos = records;
  }

  async attach(context, url) {
    await context.route(url, (route) => this.#answer(route));
  }

  #answer(route) {
    const request = route.request();
    const cors = { 'Access-Control-Allow-Origin': request.headers().origin ?? '*' };
    if (request.method() === 'OPTIONS') {
      return route.fulfill({
        status: 204,
        headers: { ...cors, 'Access-Control-Allow-Methods': 'POST', 'Access-Control-Allow-Headers': 'Content-Type' },
      });
    }
    let body = null;
    try {
      body = JSON.parse(request.postData() ?? '');
    } catch {
      // An unreadable body is logged as null and refused below.
    }
    this.servico.pedidos.push({ url: request.url(), payload: body, tipo: tipoDoPedido(body), instante: Date.now() });
    const answer = this.#otherSlug(body) ?? this.servico.responder(body);
    if (answer.falha !== undefined) return route.abort('failed');
    if (answer.nunca) return undefined;
    const deliver = () =>
      route.fulfill({
        status: answer.status ?? 200,
        headers: cors,
        contentType: 'application/json',
        body: answer.corpo ?? JSON.stringify(answer.json),
      });
    return answer.atrasoMs ? new Promise((resolve) => setTimeout(resolve, answer.atrasoMs)).then(deliver) : deliver();
  }

  // The refusal of a request for another account's panel, or null.
  #otherSlug(body) {
    const { slug } = this.account;
    if (body?.acao === 'ler_dados_painel' && body.slug !== slug) {
      return { json: { success: false, error: 'Painel não encontrado' } };
    }
    if (body?.acao === 'sincronizar' && body.auth?.slug !== slug) {
      return { json: { success: false, error: 'Não autorizado' } };
    }
    return null;
  }
}
