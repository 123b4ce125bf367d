import { useEffect, useRef, useState } from 'react';
import type { ProxyConfig } from '../commands';
import {
  readProxyConfig,
  settingNotSavedText,
  writeProxyConfig,
  type StoreWrite,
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

export interface ProxySetting {
  read: () => ProxyConfig | null;
  write: (config: ProxyConfig | null) => Promise<StoreWrite>;
}

const STORED_PROXY: ProxySetting = {
  read: () => readProxyConfig(),
  write: (config) => writeProxyConfig(config),
};

export interface ProxyForm {
  fields: ProxyFields;
  edit: (change: Partial<ProxyFields>) => void;
  save: () => void;
  clear: () => void;
  state: ProxySaveState;
}

export function useProxyForm(setting: ProxySetting = STORED_PROXY): ProxyForm {
  const [fields, setFields] = useState<ProxyFields>(() => fieldsFromProxy(setting.read()));
  const [state, setState] = useState<ProxySaveState>({ phase: 'idle' });
  // Only the latest save or clear speaks, and only while the form is shown.
  const latest = useRef(0);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const write = (config: ProxyConfig | null, done: ProxySaveState) => {
    const turn = ++latest.current;
    setState({ phase: 'saving' });
    void setting.write(config).then((outcome) => {
      if (!live.current || turn !== latest.current) return;
      setState(outcome.saved ? done : { phase: 'not-saved', reason: outcome.reason });
    });
  };

  return {
    fields,
    state,
    edit: (change) => setFields((current) => ({ ...current, ...change })),
    save: () => {
      const config = proxyFromFields(fields);
      if (config) {
        write(config, { phase: 'saved' });
      } else {
        latest.current += 1;
        setState({ phase: 'idle' });
      }
    },
    clear: () => {
      setFields(EMPTY_PROXY_FIELDS);
      write(null, { phase: 'idle' });
    },
  };
}
