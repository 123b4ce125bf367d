import { safeInvoke, type InvokeResult } from '../commands';
import { err } from '../result';
import { buildSettings } from '../config';
import { isObject } from './shape';

export interface BridgeConnection {
  mode: string;
  apiBase: string;
}

export const DEFAULT_BRIDGE_BASE = 'http://localhost:5000';

const LOOPBACK_HOSTS = new Set(['localhost', '127.0.0.1', '[::1]']);

// The session token and typed provider keys go to this address, so only the loopback bridge in
// the clear, or any TLS origin, may receive them.
export function isAllowedBridgeBase(base: string): boolean {
  let url: URL;
  try {
    url = new URL(base);
  } catch {
    return false;
  }
  if (url.username !== '' || url.password !== '') return false;
  if (url.protocol === 'https:') return true;
  return url.protocol === 'http:' && LOOPBACK_HOSTS.has(url.hostname);
}

export interface ConnectionResolverOptions {
  // Asks the core for a connection; in this launcher the command is unknown and refused.
  ask?: () => Promise<InvokeResult<unknown>>;
  configuredBase?: string;
}

export interface ConnectionResolver {
  resolveBridgeConnection(): Promise<BridgeConnection>;
  resolveBridgeBase(): Promise<string>;
}

function readConnection(answer: InvokeResult<unknown>): BridgeConnection | null {
  if (!answer.ok || !isObject(answer.value)) return null;
  const { apiBase, mode } = answer.value;
  if (typeof apiBase !== 'string' || apiBase === '') return null;
  return { mode: typeof mode === 'string' ? mode : 'sidecar', apiBase };
}

// One lookup per page: concurrent first callers share it and later calls get its result.
export function createConnectionResolver({
  ask = () => safeInvoke('get_bridge_connection'),
  configuredBase = buildSettings.bridgeUrl,
}: ConnectionResolverOptions = {}): ConnectionResolver {
  let lookup: Promise<BridgeConnection> | undefined;
  const resolveBridgeConnection = () => {
    lookup ??= ask()
      .catch((): InvokeResult<unknown> => err({ code: 'server', message: 'lookup failed' }))
      .then(
        (answer) =>
          readConnection(answer) ?? {
            mode: 'sidecar',
            apiBase: configuredBase ? configuredBase : DEFAULT_BRIDGE_BASE,
          },
      );
    return lookup;
  };
  return {
    resolveBridgeConnection,
    resolveBridgeBase: async () => (await resolveBridgeConnection()).apiBase,
  };
}

export const { resolveBridgeConnection, resolveBridgeBase } = createConnectionResolver();
