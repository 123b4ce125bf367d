import type { ProxyConfig } from '../commands';

export type EgressMode = 'zero-egress' | 'proxied' | 'direct';

// `proxy` is the stored proxy already validated (readProxyConfig), or null.
export function egressMode(online: boolean, proxy: ProxyConfig | null): EgressMode {
  if (!online) return 'zero-egress';
  return proxy ? 'proxied' : 'direct';
}

export const EGRESS_CHIPS: Record<EgressMode, { text: string; tooltip: string; shield: boolean }> =
  {
    'zero-egress': { text: 'Zero-egress', tooltip: 'Air-gapped: no network egress', shield: true },
    proxied: { text: 'Proxied', tooltip: 'Egress via the configured proxy', shield: true },
    direct: { text: 'Direct', tooltip: 'Direct network egress', shield: false },
  };
