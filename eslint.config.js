// ESLint for the project's JavaScript: the panel page (the script inside
// src/index.html), the shell's page scripts, the tests and the benchmarks.
// Run by scripts/lint.sh; `npx eslint --fix` mends the quote style.
import js from '@eslint/js';
import html from 'eslint-plugin-html';
import globals from 'globals';

export default [
  {
    ignores: ['node_modules/**', 'build*/**', 'test-artifacts/**', 'data/**'],
  },
  js.configs.recommended,
  {
    files: ['**/*.js', '**/*.mjs', '**/*.html'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'module',
      globals: { ...globals.node },
    },
    rules: {
      quotes: ['error', 'single', { avoidEscape: true }],
      // A caught error that is not looked at is a deliberate "whatever went
      // wrong"; a rest sibling leaves out what it names on purpose.
      'no-unused-vars': ['error', { caughtErrors: 'none', ignoreRestSiblings: true }],
      'no-useless-assignment': 'off',
    },
  },
  // Tests and benchmarks also hand functions to a browser page to run there
  // (Playwright's evaluate), so the browser's names are known to them too.
  {
    files: ['tests/**', 'bench/**', 'shell/tests/**'],
    languageOptions: {
      globals: { ...globals.browser, __probe: 'readonly' },
    },
  },
  // What runs inside a web view or a browser page: plain scripts with the
  // browser's globals.
  {
    files: [
      'src/**/*.html',
      'service/page/*.html',
      'service/page/*.js',
      'shell/src/**/scripts/*.js',
      'shell/tests/fixtures/page/**/*.html',
      'bench/**/*.html',
      'bench/**/*-page.js',
      'bench/list/marks.js',
    ],
    plugins: { html },
    languageOptions: {
      sourceType: 'script',
      globals: { ...globals.browser, Vue: 'readonly' },
    },
    rules: {
      // A page script's top-level functions are its interface: the page's
      // tests load the script and call them.
      'no-unused-vars': ['error', { caughtErrors: 'none', vars: 'local' }],
    },
  },
];
