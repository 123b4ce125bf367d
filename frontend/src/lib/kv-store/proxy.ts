import type { ProxyConfig } from '../commands';
import { kvStore, type KvStore, type StoreWrite } from './store';

export const PROXY_KEY = 'tessary:launcher:proxy';

export function readProxyConfig(store: KvStore = kvStore): ProxyConfig | null {
  const value = store.getJSON<Record<string, unknown>>(PROXY_KEY);
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const { scheme, host, port } = value;
  if (scheme !== 'http' && scheme !== 'https') return null;
  if (typeof host !== 'string' || host.length === 0) return null;
  if (typeof port !== 'number' || !Number.isInteger(port) || port < 1 || port > 65535) return null;
  return { scheme, host, port };
}

export function writeProxyConfig(
  config: ProxyConfig | null,
  store: KvStore = kvStore,
): Promise<StoreWrite> {
  if (config === null) return store.remove(PROXY_KEY);
  // Key order is fixed: scheme, host, port.
  return store.set(PROXY_KEY, { scheme: config.scheme, host: config.host, port: config.port });
}
