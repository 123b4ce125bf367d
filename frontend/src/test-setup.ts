import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { ReadableStream as NodeReadableStream } from 'node:stream/web';
import { afterEach } from 'vitest';
import { removeFakeCore } from './test/fake-core';
import { installMatchMedia } from './test/media';

installMatchMedia();
// The web view has streams; jsdom's window lacks them, and a file's own context sees only that
// window. Node's are what its fetch and Response read.
globalThis.ReadableStream ??= NodeReadableStream as typeof ReadableStream;

afterEach(() => {
  cleanup();
  removeFakeCore();
});
