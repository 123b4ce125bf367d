import { defineConfig } from 'vitest/config';

// Drives Debian's Chromium against the asset server that serves the embedded pages.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.test.ts'],
    // Only a guard against a hang: on a CI machine busy with builds and other suites, a walk
    // that takes 4 s alone has taken 17.
    testTimeout: 90_000,
    hookTimeout: 60_000,
  },
});
