import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// Every page file is the same app shell; the router picks the screen from the path.
// 404.html and _not-found.html must stay byte-identical, so all copies come from one source.
const PAGE_COPIES = [
  'sign-in.html',
  'settings.html',
  'activity.html',
  'whats-new.html',
  '404.html',
  '_not-found.html',
];

function pageCopies(): Plugin {
  return {
    name: 'tessary:page-copies',
    apply: 'build',
    enforce: 'post',
    generateBundle: {
      order: 'post',
      handler(_options, bundle) {
        const index = bundle['index.html'];
        if (index?.type !== 'asset') {
          this.error('index.html is missing from the bundle');
        }
        for (const fileName of PAGE_COPIES) {
          this.emitFile({ type: 'asset', fileName, source: index.source });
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
  plugins: [react(), fontPreloads(), pageCopies()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
    // The page policy only admits hashed inline scripts; the polyfill would add another one.
    modulePreload: { polyfill: false },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}', 'test-support/**/*.test.ts'],
    setupFiles: ['src/test-setup.ts'],
  },
});
