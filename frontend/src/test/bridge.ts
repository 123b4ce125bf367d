import { vi } from 'vitest';
import type { TessaryEvent, TessaryGlobals } from '../lib/commands';

function makeBridge() {
  return {
    // Answers null, except an empty store file for the key-value store the shell opens and, for
    // the bridge client, a bridge port held by this account.
    invoke: vi.fn<(command: string, args?: Record<string, unknown>) => Promise<unknown>>(
      async (command) => {
        if (command === 'platform:store:load') return { entries: {} };
        return command === 'bridge_port_owner' ? 'self' : null;
      },
    ),
    event: {
      listen: vi.fn<(name: string, handler: (event: TessaryEvent) => void) => Promise<() => void>>(
        async () => () => {},
      ),
    },
    window: {
      minimize: vi.fn(async () => {}),
      toggleMaximize: vi.fn(async () => {}),
      close: vi.fn(async () => {}),
      startDragging: vi.fn(async () => {}),
    },
    os: {
      platform: 'linux',
      arch: 'x86_64',
      family: 'unix',
      type: 'Linux',
      version: '6.1',
      locale: 'en-US',
      exeExtension: '',
    },
    app: {
      getVersion: vi.fn(async () => '0.2.0-beta.1'),
      getName: vi.fn(async () => 'Tessary'),
      getIdentifier: vi.fn(async () => 'orvane.launcher'),
    },
  };
}

export type BridgeStub = ReturnType<typeof makeBridge>;

// Installs a stand-in for the launcher's page globals and answers its spies.
// An override replaces a member in the installed object only.
export function installBridge(
  overrides: Partial<Record<keyof TessaryGlobals, unknown>> = {},
): BridgeStub {
  const bridge = makeBridge();
  window.__TESSARY__ = { ...bridge, ...overrides } as unknown as TessaryGlobals;
  return bridge;
}

export function removeBridge() {
  delete window.__TESSARY__;
}
