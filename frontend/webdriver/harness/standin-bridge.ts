// The stand-in bridge (test-support/standin-bridge.ts) as the roads run it on a desktop.
import { join } from 'node:path';
import type { StandinPort } from '../../test-support/standin-bridge';
import { BUILD } from './paths';

// The test build's program, for suites that talk to local bridges.
export const STANDIN_BRIDGE =
  process.env.TESSARY_STANDIN_BRIDGE ?? join(BUILD, 'tessary-standin-bridge');

/**
 * The AI port and the product ports the front end's table names, each serving its product's
 * sample runs; Sibbe's 5102 is left free, for a bridge the launcher starts itself.
 */
export const STANDIN_PORTS: readonly StandinPort[] = [
  { port: 5000 },
  { port: 5100, product: 'kesta' },
  { port: 5101, product: 'ardel' },
  { port: 5103, product: 'velmo' },
];
