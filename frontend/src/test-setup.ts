import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';
import { removeBridge } from './test/bridge';

afterEach(() => {
  cleanup();
  removeBridge();
});
