import type { ProxyConfig } from '../commands';
import { readSetting, writeSetting, type SettingCodec } from './setting';
import { kvStore, type KvStore, type StoreWrite } from './store';

export const PROXY_KEY = 'tessary:launcher:proxy';

function parse(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

// Compact JSON with its keys in a fixed order: scheme, host, port. No proxy (a direct connection)
// is no key at all; anything stored that is not a whole proxy reads as none.
export const PROXY_CODEC: SettingCodec<ProxyConfig | null> = {
  decode(stored) {
    const value = stored === null ? null : parse(stored);
    if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
    const { scheme, host, port } = value as Record<string, unknown>;
    if (scheme !== 'http' && scheme !== 'https') return null;
    if (typeof host !== 'string' || host.length === 0) return null;
    if (typeof port !== 'number' || !Number.isInteger(port) || port < 1 || port > 65535)
      return null;
    return { scheme, host, port };
  },
  encode: (config) =>
    config === null
      ? null
      : JSON.stringify({ scheme: config.scheme, host: config.host, port: config.port }),
};

export function readProxyConfig(store: KvStore = kvStore): ProxyConfig | null {
  return readSetting(PROXY_KEY, PROXY_CODEC, store);
}

export function writeProxyConfig(
  config: ProxyConfig | null,
  store: KvStore = kvStore,
): Promise<StoreWrite> {
  return writeSetting(PROXY_KEY, PROXY_CODEC, config, store);
}
