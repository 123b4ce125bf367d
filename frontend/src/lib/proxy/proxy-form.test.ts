import { act, renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { ProxyConfig } from '../commands';
import { createKvStore, PROXY_CODEC, PROXY_KEY, type KvStore, type StoreWrite } from '../kv-store';
import { proxyFromFields, useProxyForm } from './proxy-form';

describe('proxy form', () => {
  it.each([
    [' proxy.corp ', ' 3128 ', { scheme: 'http', host: 'proxy.corp', port: 3128 }],
    ['p', '1', { scheme: 'http', host: 'p', port: 1 }],
    ['p', '65535', { scheme: 'http', host: 'p', port: 65535 }],
    // The standard conversion reads these forms as numbers too.
    ['p', '0x50', { scheme: 'http', host: 'p', port: 80 }],
    ['p', '8e3', { scheme: 'http', host: 'p', port: 8000 }],
    ['p', '\t80\n', { scheme: 'http', host: 'p', port: 80 }],
    ['p', '0', null],
    ['p', '65536', null],
    ['p', '80.5', null],
    ['p', '', null],
    ['p', '   ', null],
    ['p', '-1', null],
    ['p', '80a', null],
    ['p', 'Infinity', null],
    ['   ', '8080', null],
  ])('host %j port %j saves %j', (host, port, expected) => {
    expect(proxyFromFields({ scheme: 'http', host, port })).toEqual(expected);
  });
});

describe('proxy form saving', () => {
  // A stored setting whose writes settle when the test says.
  function setting(stored: ProxyConfig | null = null) {
    const writes: { config: ProxyConfig | null; settle: (outcome: StoreWrite) => void }[] = [];
    const write = (config: ProxyConfig | null) =>
      new Promise<StoreWrite>((settle) => writes.push({ config, settle }));
    const store: KvStore = {
      ...createKvStore({ storage: () => undefined, platform: () => undefined }),
      getString: (key) => (key === PROXY_KEY ? PROXY_CODEC.encode(stored) : null),
      set: (_key, text) => write(JSON.parse(String(text))),
      remove: () => write(null),
    };
    return { store, writes };
  }
  const FULL = 'cannot write /data/stores/tessary-layout.json: No space left on device';

  it.each([
    ['lasts', { saved: true }, { phase: 'saved' }],
    ['does not last', { saved: false, reason: FULL }, { phase: 'not-saved', reason: FULL }],
  ] as const)('a save that %s says so once the store has answered', async (_c, outcome, state) => {
    const { store, writes } = setting();
    const { result } = renderHook(() => useProxyForm(store));
    act(() => result.current.edit({ host: ' gate.corp ', port: '3128' }));
    act(() => result.current.save());
    expect(writes.map((w) => w.config)).toEqual([
      { scheme: 'http', host: 'gate.corp', port: 3128 },
    ]);
    expect(result.current.state).toEqual({ phase: 'saving' });
    await act(async () => writes[0].settle(outcome));
    expect(result.current.state).toEqual(state);
  });

  it('a clear that does not last says so; one that does says nothing', async () => {
    const { store, writes } = setting({ scheme: 'https', host: 'p', port: 8080 });
    const { result } = renderHook(() => useProxyForm(store));
    expect(result.current.fields).toEqual({ scheme: 'https', host: 'p', port: '8080' });
    act(() => result.current.clear());
    expect(result.current.fields).toEqual({ scheme: 'http', host: '', port: '' });
    await act(async () => writes[0].settle({ saved: false, reason: FULL }));
    expect(result.current.state).toEqual({ phase: 'not-saved', reason: FULL });
    act(() => result.current.clear());
    await act(async () => writes[1].settle({ saved: true }));
    expect(result.current.state).toEqual({ phase: 'idle' });
    expect(writes.map((w) => w.config)).toEqual([null, null]);
  });

  it('only the latest write speaks, and a refused entry silences an earlier one', async () => {
    const { store, writes } = setting();
    const { result } = renderHook(() => useProxyForm(store));
    act(() => result.current.edit({ host: 'a', port: '1' }));
    act(() => result.current.save());
    act(() => result.current.save());
    await act(async () => writes[1].settle({ saved: true }));
    await act(async () => writes[0].settle({ saved: false, reason: FULL }));
    expect(result.current.state).toEqual({ phase: 'saved' });
    act(() => result.current.save());
    act(() => result.current.edit({ port: '0' }));
    act(() => result.current.save());
    await act(async () => writes[2].settle({ saved: false, reason: FULL }));
    expect(result.current.state).toEqual({ phase: 'idle' });
    expect(writes).toHaveLength(3);
  });
});
