// A stand-in for the desktop shell's page bridge, `window.__VORLANE__.invoke(command, args)`,
// with the two password commands of the protected store. Self-contained, so a browser harness
// can run it as an init script with a JSON-serialisable argument:
//   page.addInitScript(`(${instalarShellFalso})(window, ${JSON.stringify({ senha: 'segredo' })})`)
//
// `opcoes.senha` is the password already in the store; `opcoes.salvarFalha`, when set, is the
// rejection text `salvar_senha` gives. After installation `window.__shellFalso` holds the store
// (`senha`) and every call made (`chamadas`: { comando, args }).
export function instalarShellFalso(window, opcoes) {
  const config = opcoes || {};
  const estado = { senha: config.senha || '', chamadas: [] };
  window.__VORLANE__ = {
    invoke(comando, args) {
      estado.chamadas.push({ comando, args });
      if (comando === 'ler_senha') return Promise.resolve(estado.senha);
      if (comando === 'salvar_senha') {
        if (config.salvarFalha) return Promise.reject(config.salvarFalha);
        estado.senha = args.senha;
        return Promise.resolve(undefined);
      }
      return Promise.reject('Command ' + comando + ' not found');
    },
  };
  window.__shellFalso = estado;
}
