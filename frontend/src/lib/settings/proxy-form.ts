import type { ProxyConfig } from '../commands';

export interface ProxyFields {
  scheme: 'http' | 'https';
  host: string;
  port: string;
}

export const EMPTY_PROXY_FIELDS: ProxyFields = { scheme: 'http', host: '', port: '' };

// The port goes through the page's standard text-to-number conversion, so " 3128 " is 3128 and an
// empty field is 0 (refused). Anything refused stores nothing and says nothing.
export function proxyFromFields(fields: ProxyFields): ProxyConfig | null {
  const host = fields.host.trim();
  const port = Number(fields.port);
  if (host === '' || !Number.isInteger(port) || port <= 0 || port > 65535) return null;
  return { scheme: fields.scheme, host, port };
}

export function fieldsFromProxy(config: ProxyConfig | null): ProxyFields {
  if (!config) return EMPTY_PROXY_FIELDS;
  return {
    scheme: config.scheme === 'https' ? 'https' : 'http',
    host: config.host,
    port: String(config.port),
  };
}
