import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createKvStore, STORE_FILE, type KvStore, type PlatformStore } from './store';
import { PROXY_CODEC, PROXY_KEY, readProxyConfig, writeProxyConfig } from './proxy';
import {
  choiceCodec,
  flagCodec,
  readSetting,
  useStoredSetting,
  writeSetting,
  type SettingCodec,
} from './setting';

const FULL_DISK = 'cannot write /data/stores/tessary-layout.json: No space left on device';

// A platform store file kept in memory; `failLoads` makes that many opens fail first. Like the
// core, it keeps set values in memory and writes them all to `file` on save; `faults` makes sets
// or saves fail, with the core's texts, until cleared.
function fakeFile(initial: Record<string, unknown> = {}, failLoads = 0) {
  const file = new Map(Object.entries(initial));
  const entries = new Map(file);
  let failures = failLoads;
  const faults = { set: null as string | null, save: null as string | null };
  const platform: PlatformStore & { file: Map<string, unknown>; faults: typeof faults } = {
    file,
    faults,
    load: vi.fn(async (path: string) => {
      expect(path).toBe(STORE_FILE);
      if (failures > 0) {
        failures -= 1;
        throw new Error('cannot read store');
      }
      entries.clear();
      file.forEach((value, key) => entries.set(key, value));
      return Object.fromEntries(file);
    }),
    set: vi.fn(async (_path: string, key: string, value: string) => {
      if (faults.set) throw new Error(faults.set);
      entries.set(key, value);
    }),
    delete: vi.fn(async (_path: string, key: string) => {
      entries.delete(key);
    }),
    save: vi.fn(async () => {
      if (faults.save) throw new Error(faults.save);
      file.clear();
      entries.forEach((value, key) => file.set(key, value));
    }),
  };
  return platform;
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function storeWith(platform?: PlatformStore): KvStore {
  return createKvStore({ storage: () => window.localStorage, platform: () => platform });
}

afterEach(() => {
  window.localStorage.clear();
  vi.restoreAllMocks();
});

describe('values', () => {
  it.each([
    [{ a: 1, b: [true] }, '{"a":1,"b":[true]}', { a: 1, b: [true] }],
    [true, 'true', true],
    ['abc', 'abc', null],
    [7, '7', 7],
  ])('set %j stores %j and reads back %j as JSON', (value, text, json) => {
    const store = storeWith();
    store.set('k', value);
    expect(store.getString('k')).toBe(text);
    expect(store.getJSON('k')).toEqual(json);
    expect(window.localStorage.getItem('k')).toBe(text);
  });

  it('reads absent keys as null and removes them quietly', () => {
    const store = storeWith();
    expect(store.getString('nope')).toBeNull();
    expect(store.getJSON('nope')).toBeNull();
    expect(() => store.remove('nope')).not.toThrow();
  });

  it('starts from local storage, before any hydrate', () => {
    window.localStorage.setItem('launcher:update:cadence', 'daily');
    expect(storeWith().getString('launcher:update:cadence')).toBe('daily');
  });

  it('keeps working when local storage throws', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const broken = {
      get length(): number {
        throw new Error('denied');
      },
      setItem() {
        throw new Error('denied');
      },
    } as unknown as Storage;
    const store = createKvStore({ storage: () => broken, platform: () => undefined });
    store.set('k', 'v');
    expect(store.getString('k')).toBe('v');
    expect(warn).toHaveBeenCalledWith(
      '[kvStore] localStorage.setItem(k) failed',
      expect.anything(),
    );
  });
});

describe('hydrate', () => {
  it('lets the file win over local storage and turns non-text values into JSON', async () => {
    window.localStorage.setItem('a', 'local');
    const store = storeWith(fakeFile({ a: 'file', b: { n: 1 }, c: false }));
    await store.hydrate();
    expect([store.getString('a'), store.getString('b'), store.getString('c')]).toEqual([
      'file',
      '{"n":1}',
      'false',
    ]);
  });

  it('answers a second call at once, and whenHydrated waits for the first', async () => {
    let release!: () => void;
    const platform = fakeFile({ a: 'file' });
    platform.load = () =>
      new Promise((resolve) => (release = () => resolve(Object.fromEntries(platform.file))));
    const store = storeWith(platform);
    const first = store.hydrate();
    let secondDone = false;
    await store.hydrate().then(() => (secondDone = true));
    expect(secondDone).toBe(true);
    let hydrated = false;
    void store.whenHydrated().then(() => (hydrated = true));
    await settle();
    expect(hydrated).toBe(false);
    release();
    await first;
    await settle();
    expect(hydrated).toBe(true);
    expect(store.getString('a')).toBe('file');
  });

  it('outside the desktop application only copies local storage', async () => {
    const store = storeWith();
    window.localStorage.setItem('late', 'x');
    await store.hydrate();
    expect(store.getString('late')).toBe('x');
  });

  it('writes through to the open file, each write with its own save', async () => {
    const platform = fakeFile();
    const store = storeWith(platform);
    await store.hydrate();
    store.set('k', { on: true });
    store.remove('gone');
    await settle();
    expect(platform.file.get('k')).toBe('{"on":true}');
    expect(platform.delete).toHaveBeenCalledWith(STORE_FILE, 'gone');
    expect(platform.save).toHaveBeenCalledTimes(2);
  });
});

describe('writes made while no file is open', () => {
  it('win over the file when it opens in a later page load', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const platform = fakeFile({ theme: 'old', proxy: 'old', keep: 'file' }, 1);
    const first = storeWith(platform);
    await first.hydrate();
    expect(warn).toHaveBeenCalled();
    first.set('theme', 'new');
    first.remove('proxy');
    // Next page load: the file opens now.
    const second = storeWith(platform);
    await second.hydrate();
    await settle();
    expect(second.getString('theme')).toBe('new');
    expect(second.getString('proxy')).toBeNull();
    expect(second.getString('keep')).toBe('file');
    expect(Object.fromEntries(platform.file)).toEqual({ theme: 'new', keep: 'file' });
    // Once written, the file rules again.
    platform.file.set('theme', 'from-file');
    const third = storeWith(platform);
    await third.hydrate();
    expect(third.getString('theme')).toBe('from-file');
  });

  it('win over the file when set before the first hydrate finishes', async () => {
    const platform = fakeFile({ cadence: 'daily' });
    const store = storeWith(platform);
    const hydrating = store.hydrate();
    store.set('cadence', 'hourly');
    await hydrating;
    await settle();
    expect(store.getString('cadence')).toBe('hourly');
    expect(platform.file.get('cadence')).toBe('hourly');
  });
});

describe('what a write reports', () => {
  const pendingKeys = () =>
    JSON.parse(window.localStorage.getItem('tessary:kv-store:pending') ?? '[]') as string[];

  it.each([
    ['local storage, outside the desktop application', () => undefined, { saved: true }],
    ['the store file', () => fakeFile(), { saved: true }],
    ['a store file that could not be opened', () => fakeFile({}, 1), { saved: true }],
  ])('a value kept in %s is saved', async (_where, platform, expected) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const store = storeWith(platform());
    await store.hydrate();
    expect(await store.set('k', 'v')).toEqual(expected);
    expect(await store.remove('k')).toEqual(expected);
  });

  it('local storage that refuses the value is no save', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const full = {
      length: 0,
      getItem: () => null,
      setItem() {
        throw new Error('QuotaExceededError');
      },
      removeItem() {},
    } as unknown as Storage;
    const store = createKvStore({ storage: () => full, platform: () => undefined });
    expect(await store.set('k', 'v')).toEqual({ saved: false, reason: 'QuotaExceededError' });
    expect(store.getString('k')).toBe('v');
  });

  it.each([
    ['its save fails', 'save', FULL_DISK],
    ['the file refuses it', 'set', 'cannot set k: store tessary-layout.json would pass its limit'],
  ] as const)(
    'a write is no save when %s; it stays pending and goes with the next write',
    async (_case, step, reason) => {
      const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
      const platform = fakeFile({ other: 'old' });
      const store = storeWith(platform);
      await store.hydrate();
      platform.faults[step] = reason;
      expect(await store.set('k', 'new')).toEqual({ saved: false, reason });
      expect(warn).toHaveBeenCalled();
      expect(store.getString('k')).toBe('new');
      expect(platform.file.has('k')).toBe(false);
      expect(pendingKeys()).toEqual(['k']);
      expect([store.waiting('k'), store.waiting('other')]).toEqual([true, false]);
      // Room again: the next write of any key takes the pending one along.
      platform.faults[step] = null;
      expect(await store.set('other', 'newer')).toEqual({ saved: true });
      expect(Object.fromEntries(platform.file)).toEqual({ other: 'newer', k: 'new' });
      expect(pendingKeys()).toEqual([]);
      expect(store.waiting('k')).toBe(false);
    },
  );

  it('a write that failed is written at the next page load, over the file', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const platform = fakeFile({ k: 'old' });
    const first = storeWith(platform);
    await first.hydrate();
    platform.faults.save = FULL_DISK;
    expect((await first.set('k', 'new')).saved).toBe(false);
    platform.faults.save = null;
    // The launcher restarts: the file still holds the old value.
    expect(platform.file.get('k')).toBe('old');
    const second = storeWith(platform);
    await second.hydrate();
    await vi.waitFor(() => expect(platform.file.get('k')).toBe('new'));
    expect(second.getString('k')).toBe('new');
  });

  it('a write made while the file is being opened reports what the file did', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    let release!: () => void;
    const platform = fakeFile();
    const load = platform.load;
    platform.load = (path) => new Promise((resolve) => (release = () => resolve(load(path))));
    platform.faults.save = FULL_DISK;
    const store = storeWith(platform);
    const hydrating = store.hydrate();
    const write = store.set('k', 'v');
    release();
    await hydrating;
    expect(await write).toEqual({ saved: false, reason: FULL_DISK });
  });

  it('a write the file took stays pending when the key was written again meanwhile', async () => {
    const platform = fakeFile();
    const store = storeWith(platform);
    await store.hydrate();
    let finishSave!: () => void;
    const save = platform.save;
    platform.save = (path) => new Promise((resolve) => (finishSave = () => resolve(save(path))));
    const first = store.set('k', 'one');
    await vi.waitFor(() => expect(finishSave).toBeDefined());
    const firstSave = finishSave;
    const second = store.set('k', 'two');
    firstSave();
    expect(await first).toEqual({ saved: true });
    expect(pendingKeys()).toEqual(['k']);
    await vi.waitFor(() => expect(finishSave).not.toBe(firstSave));
    finishSave();
    expect(await second).toEqual({ saved: true });
    expect(pendingKeys()).toEqual([]);
    expect(platform.file.get('k')).toBe('two');
  });
});

describe('proxy setting', () => {
  it.each([
    [{ scheme: 'http', host: 'proxy.local', port: 3128 }, true],
    [{ scheme: 'https', host: ' h ', port: 1 }, true],
    [{ scheme: 'https', host: 'h', port: 65535 }, true],
    [{ scheme: 'socks5', host: 'h', port: 8080 }, false],
    [{ scheme: 'http', host: 'h', port: 0 }, false],
    [{ scheme: 'http', host: 'h', port: 65536 }, false],
    [{ scheme: 'http', host: 'h', port: 80.5 }, false],
    [{ scheme: 'http', host: 'h', port: '80' }, false],
    [{ scheme: 'http', host: '', port: 80 }, false],
    [['http', 'h', 80], false],
    ['not json', false],
  ])('stored %j reads back: %s', (stored, valid) => {
    const store = storeWith();
    store.set(PROXY_KEY, stored);
    expect(readProxyConfig(store)).toEqual(valid ? stored : null);
  });

  it('writes its keys in a fixed order and removes the key for a direct connection', () => {
    const store = storeWith();
    writeProxyConfig({ port: 8080, host: 'p', scheme: 'http' } as never, store);
    expect(store.getString(PROXY_KEY)).toBe('{"scheme":"http","host":"p","port":8080}');
    writeProxyConfig(null, store);
    expect(store.getString(PROXY_KEY)).toBeNull();
  });
});

describe('setting codecs', () => {
  const onUnlessFalse = flagCodec(true);
  const offUnlessTrue = flagCodec(false);
  const cadence = choiceCodec(['launch', 'hourly', 'daily', 'manual'], 'launch');
  const codecs: Record<string, SettingCodec<unknown>> = {
    onUnlessFalse,
    offUnlessTrue,
    cadence,
    proxy: PROXY_CODEC,
  } as Record<string, SettingCodec<unknown>>;
  // Which codec, what is stored (null: nothing), what it reads as.
  it.each([
    ['onUnlessFalse', null, true],
    ['onUnlessFalse', 'false', false],
    ['onUnlessFalse', 'true', true],
    ['onUnlessFalse', 'FALSE', true],
    ['onUnlessFalse', '', true],
    ['offUnlessTrue', null, false],
    ['offUnlessTrue', 'true', true],
    ['offUnlessTrue', 'TRUE', false],
    ['offUnlessTrue', '1', false],
    ['cadence', null, 'launch'],
    ['cadence', 'daily', 'daily'],
    ['cadence', 'Daily', 'launch'],
    ['cadence', 'weekly', 'launch'],
    ['proxy', null, null],
    ['proxy', 'not json', null],
    ['proxy', '{"scheme":"socks5","host":"h","port":1}', null],
    [
      'proxy',
      '{"scheme":"https","host":"h","port":443}',
      { scheme: 'https', host: 'h', port: 443 },
    ],
  ] as const)('%s reads the stored %j as %j', (codec, stored, value) => {
    const store = storeWith();
    if (stored !== null) store.set('k', stored);
    expect(readSetting('k', codecs[codec], store)).toEqual(value);
  });

  // Which codec, the value written, the text stored (null: the key is removed).
  it.each([
    ['onUnlessFalse', false, 'false'],
    ['offUnlessTrue', true, 'true'],
    ['cadence', 'manual', 'manual'],
    [
      'proxy',
      { port: 8080, host: 'p', scheme: 'http' },
      '{"scheme":"http","host":"p","port":8080}',
    ],
    ['proxy', null, null],
  ] as const)('%s writes %j as %j', async (codec, value, stored) => {
    const store = storeWith();
    store.set('k', 'before');
    expect(await writeSetting('k', codecs[codec], value, store)).toEqual({ saved: true });
    expect(store.getString('k')).toBe(stored);
  });
});

describe('a stored setting on screen', () => {
  const FLAG = flagCodec(true);

  async function openStore(initial: Record<string, unknown> = {}) {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const platform = fakeFile(initial);
    const store = storeWith(platform);
    await store.hydrate();
    return { platform, store };
  }

  it('reads the stored value at mount, or its default when it is missing or unreadable', async () => {
    const { store } = await openStore({ shown: 'false', odd: 'maybe' });
    const read = (key: string) =>
      renderHook(() => useStoredSetting(key, FLAG, { store })).result.current;
    expect([read('shown').value, read('odd').value, read('missing').value]).toEqual([
      false,
      true,
      true,
    ]);
    expect(read('shown').write).toEqual({ phase: 'idle' });
    expect(read('shown').notKept).toBeUndefined();
  });

  it('shows a change at once and says when its write was kept', async () => {
    const { platform, store } = await openStore();
    const { result } = renderHook(() => useStoredSetting('k', FLAG, { store }));
    act(() => result.current.set(false));
    expect(result.current.value).toBe(false);
    expect(result.current.write).toEqual({ phase: 'saving' });
    expect(store.getString('k')).toBe('false');
    await vi.waitFor(() => expect(result.current.write).toEqual({ phase: 'kept' }));
    expect(platform.file.get('k')).toBe('false');
    expect(result.current.notKept).toBeUndefined();
  });

  it('keeps the chosen value when a write is not kept, and a later kept write clears it', async () => {
    const { platform, store } = await openStore();
    const { result } = renderHook(() => useStoredSetting('k', FLAG, { store }));
    platform.faults.save = FULL_DISK;
    act(() => result.current.set(false));
    await vi.waitFor(() => expect(result.current.notKept).toBe(FULL_DISK));
    expect(result.current.value).toBe(false);
    expect(result.current.write).toEqual({ phase: 'not-kept', reason: FULL_DISK });
    platform.faults.save = null;
    act(() => result.current.set(true));
    await vi.waitFor(() => expect(result.current.write).toEqual({ phase: 'kept' }));
    expect(result.current.notKept).toBeUndefined();
    expect(platform.file.get('k')).toBe('true');
  });

  it('clears when a kept write of another key takes it along', async () => {
    const { platform, store } = await openStore();
    const { result } = renderHook(() => useStoredSetting('k', FLAG, { store }));
    platform.faults.save = FULL_DISK;
    act(() => result.current.set(false));
    await vi.waitFor(() => expect(result.current.notKept).toBe(FULL_DISK));
    platform.faults.save = null;
    await act(async () => void (await store.set('other', 'x')));
    expect(result.current.notKept).toBeUndefined();
    expect(platform.file.get('k')).toBe('false');
  });

  it("sends each write through the setting's own writer and shows that writer's answer", async () => {
    const { store } = await openStore();
    const write = vi.fn(async () => ({ saved: false as const, reason: FULL_DISK }));
    const { result } = renderHook(() => useStoredSetting('k', FLAG, { store, write }));
    act(() => result.current.set(false));
    await vi.waitFor(() => expect(result.current.notKept).toBe(FULL_DISK));
    expect(write.mock.calls).toEqual([[false, store]]);
    expect(result.current.value).toBe(false);
  });

  it('speaks only for its latest write', async () => {
    const { platform, store } = await openStore();
    const saves: ((fail: boolean) => void)[] = [];
    const save = platform.save;
    platform.save = (path) =>
      new Promise((resolve, reject) =>
        saves.push((fail) => (fail ? reject(new Error(FULL_DISK)) : resolve(save(path)))),
      );
    const { result } = renderHook(() => useStoredSetting('k', FLAG, { store }));
    act(() => result.current.set(false));
    act(() => result.current.set(true));
    await vi.waitFor(() => expect(saves).toHaveLength(2));
    await act(async () => saves[1](false));
    await act(async () => saves[0](true));
    expect(result.current.write).toEqual({ phase: 'kept' });
    expect(result.current.value).toBe(true);
  });
});
