import js from '@eslint/js';
import { dirname, isAbsolute, relative, resolve, sep } from 'node:path';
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

// Screens import no other screen: a file in app/<folder>/ reaches only its own folder, app/shared/
// (what several screens show) and app/'s own files (the route table). The root files and
// app/shell/, the frame every screen renders in, compose the screens and their dialogs.
const APP = resolve(import.meta.dirname, 'src/app');
const SHARED = 'shared';
const COMPOSERS = new Set(['shell']);

function appFolder(path) {
  const inside = relative(APP, path);
  if (inside.startsWith('..') || isAbsolute(inside)) return undefined;
  const parts = inside.split(sep);
  return parts.length > 1 ? parts[0] : '';
}

const screenImports = {
  meta: {
    type: 'problem',
    messages: {
      crossing:
        "app/{{from}}/ may not import app/{{to}}/: move what screens share to app/shared/ or link to the screen's route.",
    },
    schema: [],
  },
  create(context) {
    const from = appFolder(resolve(context.filename));
    if (from === undefined || from === '' || COMPOSERS.has(from)) return {};
    const check = (source) => {
      if (typeof source?.value !== 'string' || !source.value.startsWith('.')) return;
      const to = appFolder(resolve(dirname(resolve(context.filename)), source.value));
      if (to === undefined || to === '' || to === from || to === SHARED) return;
      context.report({ node: source, messageId: 'crossing', data: { from, to } });
    };
    return {
      ImportDeclaration: (node) => check(node.source),
      ExportNamedDeclaration: (node) => check(node.source),
      ExportAllDeclaration: (node) => check(node.source),
      ImportExpression: (node) => check(node.source),
    };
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
  {
    files: ['src/app/**/*.{ts,tsx}'],
    plugins: { screens: { rules: { imports: screenImports } } },
    rules: { 'screens/imports': 'error' },
  },
);
