import { defineConfig } from 'vitest/config';

// Drives Debian's Chromium against the asset server that serves the embedded pages.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.test.ts'],
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
