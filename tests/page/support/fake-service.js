// A scripted stand-in for the panel service, answered inside the browser
// context by routing the page's service address. It keeps one account, its
// units, the attendance records and the call strips, speaks the three actions
// of the protocol, and logs every request body for the tests to inspect.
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
    this.units = units;
    this.records = records;
    this.histories = new Map(Object.entries(histories));
    this.requests = [];
  }

  async attach(context, url) {
    await context.route(url, (route) => this.#answer(route));
  }

  requestsOf(acao, tipo) {
    return this.requests.filter((body) => body?.acao === acao && (tipo === undefined || body.tipo === tipo));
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
    this.requests.push(body);
    return route.fulfill({
      status: 200,
      headers: cors,
      contentType: 'application/json',
      body: JSON.stringify(this.#reply(body)),
    });
  }

  #reply(body) {
    const { account } = this;
    switch (body?.acao) {
      case 'login_painel':
        return body.user === account.user && body.pass === account.pass
          ? { success: true, slug: account.slug }
          : { success: false, error: 'Usuário ou senha inválidos' };
      case 'ler_dados_painel':
        if (body.slug !== account.slug) return { success: false, error: 'Painel não encontrado' };
        if (body.tipo === 'UNIDADES')
          return { success: true, data: this.units.map((no_unidade_saude) => ({ no_unidade_saude })) };
        if (body.tipo === 'ATENDIMENTOS') return { success: true, data: this.records };
        return { success: true, data: this.histories.get(body.tipo) ?? [] };
      case 'sincronizar':
        if (body.auth?.slug !== account.slug || body.auth?.user !== account.user || body.auth?.pass !== account.pass) {
          return { success: false, error: 'Não autorizado' };
        }
        this.histories.set(body.tipo_dado, body.dados);
        return { success: true };
      default:
        return { success: false, error: 'Ação desconhecida' };
    }
  }
}
