import { vi } from 'vitest';
import type { BridgeDelivery, InvokeResult, TessaryEvent, TessaryGlobals } from '../lib/commands';
import type { FetchImpl, SecretRequest } from '../lib/bridge-client';

// The core's bridge_request played by a fetch: what the page hands the core goes out as it is,
// and the answer comes back as the core delivers it.
export async function deliverByFetch(
  { url, method, headers, body }: SecretRequest,
  fetchImpl: FetchImpl = (input, init) => globalThis.fetch(input, init),
): Promise<BridgeDelivery> {
  try {
    const response = await fetchImpl(url, { method, headers, body });
    return { outcome: 'answered', status: response.status, body: await response.text() };
  } catch {
    return { outcome: 'unreachable' };
  }
}

export function fetchSender(fetchImpl?: FetchImpl) {
  return async (request: SecretRequest): Promise<InvokeResult<BridgeDelivery>> => ({
    ok: true,
    value: await deliverByFetch(request, fetchImpl),
  });
}

function makeFakeCore() {
  return {
    // Answers null, except an empty store file for the key-value store the shell opens and, for
    // the bridge client, its secret requests sent through the page's fetch.
    invoke: vi.fn<(command: string, args?: Record<string, unknown>) => Promise<unknown>>(
      async (command, args) => {
        if (command === 'platform:store:load') return { entries: {} };
        if (command === 'bridge_request') return deliverByFetch(args as unknown as SecretRequest);
        return null;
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

export type FakeCore = ReturnType<typeof makeFakeCore>;

// Installs a stand-in for the launcher's page globals and answers its spies.
// An override replaces a member in the installed object only.
export function installFakeCore(
  overrides: Partial<Record<keyof TessaryGlobals, unknown>> = {},
): FakeCore {
  const core = makeFakeCore();
  window.__TESSARY__ = { ...core, ...overrides } as unknown as TessaryGlobals;
  return core;
}

export function removeFakeCore() {
  delete window.__TESSARY__;
}
