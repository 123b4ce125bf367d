import { defineConfig } from 'vitest/config';

// Drives the real launcher through WebKitWebDriver (see webdriver/harness/). One file at a
// time: every file's desktop has the one launcher bus name.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['webdriver/**/*.test.ts'],
    fileParallelism: false,
    testTimeout: 90_000,
    hookTimeout: 120_000,
  },
});
