import js from '@eslint/js';
import globals from 'globals';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

// The front end's folders depend one way: app/ (screens) on lib/ and design/; lib/ and design/
// never on each other. Screens reach the launcher through lib/'s hooks, never through the
// command channel itself; design/ stays presentational, so links come in as props.
const boundaries = {
  design: {
    paths: [
      { name: 'react-router', message: 'design/ takes link components as props.' },
      { name: 'react-router-dom', message: 'design/ takes link components as props.' },
    ],
    patterns: [
      { regex: '^(\\.\\./)+lib(/|$)', message: 'design/ is presentational: it imports no lib/.' },
      { regex: '^(\\.\\./)+app(/|$)', message: 'design/ imports no screen.' },
    ],
  },
  app: {
    patterns: [
      {
        regex: '^(\\.\\./)+lib/commands(/|$)',
        message: 'Screens reach the launcher through lib/ hooks, not lib/commands.',
      },
    ],
  },
  lib: {
    patterns: [
      { regex: '^(\\.\\./)+design(/|$)', message: 'lib/ imports no design/ component.' },
      { regex: '^(\\.\\./)+app(/|$)', message: 'lib/ imports no screen.' },
    ],
  },
};

export default tseslint.config(
  { ignores: ['dist', 'node_modules'] },
  {
    files: ['**/*.{ts,tsx}'],
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_' }],
    },
  },
  ...Object.entries(boundaries).map(([folder, restricted]) => ({
    files: [`src/${folder}/**/*.{ts,tsx}`],
    rules: { 'no-restricted-imports': ['error', restricted] },
  })),
);
