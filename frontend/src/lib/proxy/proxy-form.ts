import { useState } from 'react';
import type { ProxyConfig } from '../commands';
import {
  kvStore,
  PROXY_CODEC,
  PROXY_KEY,
  settingNotSavedText,
  useStoredSetting,
  type KvStore,
  type SettingWrite,
} from '../kv-store';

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

// "Saved." only once the setting lasts; a setting that did not last says so, whatever was asked.
export type ProxySaveState =
  | { phase: 'idle' }
  | { phase: 'saving' }
  | { phase: 'saved' }
  | { phase: 'not-saved'; reason: string };

export function proxyNotSavedText(reason: string): string {
  return settingNotSavedText('proxy setting', reason);
}

export interface ProxyForm {
  fields: ProxyFields;
  edit: (change: Partial<ProxyFields>) => void;
  save: () => void;
  clear: () => void;
  state: ProxySaveState;
}

function saveState(write: SettingWrite, stored: ProxyConfig | null): ProxySaveState {
  switch (write.phase) {
    case 'idle':
      return { phase: 'idle' };
    case 'saving':
      return { phase: 'saving' };
    // A kept clear says nothing.
    case 'kept':
      return stored === null ? { phase: 'idle' } : { phase: 'saved' };
    case 'not-kept':
      return { phase: 'not-saved', reason: write.reason };
  }
}

export function useProxyForm(store: KvStore = kvStore): ProxyForm {
  const setting = useStoredSetting(PROXY_KEY, PROXY_CODEC, { store });
  const [fields, setFields] = useState<ProxyFields>(() => fieldsFromProxy(setting.value));
  // A refused entry stores nothing, and an earlier write's answer no longer speaks for the form.
  const [refused, setRefused] = useState(false);

  return {
    fields,
    state: refused ? { phase: 'idle' } : saveState(setting.write, setting.value),
    edit: (change) => setFields((current) => ({ ...current, ...change })),
    save: () => {
      const config = proxyFromFields(fields);
      setRefused(config === null);
      if (config) setting.set(config);
    },
    clear: () => {
      setFields(EMPTY_PROXY_FIELDS);
      setRefused(false);
      setting.set(null);
    },
  };
}
