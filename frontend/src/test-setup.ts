import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';
import { removeBridge } from './test/bridge';
import { installMatchMedia } from './test/media';

installMatchMedia();

afterEach(() => {
  cleanup();
  removeBridge();
});
