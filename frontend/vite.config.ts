import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { readBuildSettings } from './build-settings';
import packageJson from './package.json' with { type: 'json' };
import { ROUTES } from './src/app/routes';

// One page file per route, all the same app shell, each also preloading its own screen's chunk
// (and that chunk's style sheet) so the screen arrives with the shell. 404.html and
// _not-found.html show the same screen and so stay byte-identical.
function pageFiles(): Plugin {
  return {
    name: 'tessary:page-files',
    apply: 'build',
    enforce: 'post',
    generateBundle: {
      order: 'post',
      handler(_options, bundle) {
        const index = bundle['index.html'];
        if (index?.type !== 'asset' || typeof index.source !== 'string') {
          this.error('index.html is missing from the bundle');
        }
        const shell = index.source;
        const chunks = Object.values(bundle).filter((file) => file.type === 'chunk');
        const screenTags = (screen: string) => {
          const entry = chunks.find(
            (chunk) =>
              chunk.isDynamicEntry && chunk.facadeModuleId?.includes(`/src/app/${screen}/`),
          );
          if (!entry) this.error(`no code-split chunk for the screen ${screen}`);
          // The screen's chunk and the shared chunks it needs that the shell does not load.
          const loaded = new Set(
            chunks.filter((c) => c.isEntry).flatMap((c) => [c.fileName, ...c.imports]),
          );
          const scripts: string[] = [];
          const styles: string[] = [];
          const visit = (fileName: string) => {
            if (loaded.has(fileName) || scripts.includes(fileName)) return;
            const chunk = chunks.find((c) => c.fileName === fileName);
            if (!chunk) return;
            scripts.push(fileName);
            styles.push(...(chunk.viteMetadata?.importedCss ?? []));
            chunk.imports.forEach(visit);
          };
          visit(entry.fileName);
          return [
            ...styles.map((file) => `<link rel="stylesheet" crossorigin href="/${file}">`),
            ...scripts.map((file) => `<link rel="modulepreload" crossorigin href="/${file}">`),
          ].join('\n    ');
        };
        for (const route of ROUTES) {
          const source = shell.replace('</head>', `  ${screenTags(route.screen)}\n  </head>`);
          if (route.page === 'index.html') index.source = source;
          else this.emitFile({ type: 'asset', fileName: route.page, source });
        }
      },
    },
  };
}

// The text faces load before first paint; their hashed names are only known once bundled.
const PRELOADED_FONTS = ['inter-latin-wght-normal.woff2', 'jetbrains-mono-latin-400-normal.woff2'];

function fontPreloads(): Plugin {
  return {
    name: 'tessary:font-preloads',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const assets = Object.values(ctx.bundle ?? {});
        return PRELOADED_FONTS.map((font) => {
          const asset = assets.find(
            (file) =>
              file.type === 'asset' &&
              file.originalFileNames.some((name) => name.endsWith(`/${font}`)),
          );
          if (!asset) {
            throw new Error(`font ${font} was not bundled`);
          }
          return {
            tag: 'link',
            attrs: {
              rel: 'preload',
              href: `/${asset.fileName}`,
              as: 'font',
              type: 'font/woff2',
              crossorigin: '',
            },
            injectTo: 'head',
          };
        });
      },
    },
  };
}

export default defineConfig({
  base: '/',
  define: {
    __BUILD_SETTINGS__: JSON.stringify(readBuildSettings()),
    __FRONTEND_VERSION__: JSON.stringify(packageJson.version),
  },
  plugins: [react(), fontPreloads(), pageFiles()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
    // The page policy only admits hashed inline scripts; the polyfill would add another one.
    modulePreload: { polyfill: false },
  },
  test: {
    environment: 'jsdom',
    // Each file gets a fresh context in a reused worker rather than a process of its own: a
    // quarter of the CPU of the default pool for the same tests.
    pool: 'vmThreads',
    include: ['src/**/*.test.{ts,tsx}', 'test-support/**/*.test.ts'],
    setupFiles: ['src/test-setup.ts'],
  },
});
