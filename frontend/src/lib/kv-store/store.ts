import {
  deleteStoreValue,
  hasPlatformGlobals,
  loadStore,
  saveStore,
  setStoreValue,
  type InvokeResult,
} from '../commands';

export const STORE_FILE = 'tessary-layout.json';
// Keys written while no store file was open; they win over the file once it opens. Kept in local
// storage so a write made before a failed open survives into the next page load.
const PENDING_KEY = 'tessary:kv-store:pending';

export interface PlatformStore {
  load(path: string): Promise<Record<string, unknown>>;
  set(path: string, key: string, value: string): Promise<void>;
  delete(path: string, key: string): Promise<void>;
  save(path: string): Promise<void>;
}

export interface KvStoreDeps {
  storage: () => Storage | undefined;
  // Absent outside the desktop application.
  platform: () => PlatformStore | undefined;
}

export interface KvStore {
  hydrate(): Promise<void>;
  // Resolves once the first hydrate has finished, whether or not a store file opened.
  whenHydrated(): Promise<void>;
  getString(key: string): string | null;
  getJSON<T = unknown>(key: string): T | null;
  set(key: string, value: unknown): void;
  remove(key: string): void;
}

function asText(value: unknown): string {
  return typeof value === 'string' ? value : JSON.stringify(value);
}

export function createKvStore(deps: KvStoreDeps): KvStore {
  const map = new Map<string, string>();
  let open: PlatformStore | undefined;
  let hydrated = false;
  let finishHydrate!: () => void;
  const hydratedOnce = new Promise<void>((resolve) => (finishHydrate = resolve));

  function storage(): Storage | undefined {
    try {
      return deps.storage();
    } catch {
      return undefined;
    }
  }

  function copyLocalStorage() {
    try {
      const local = storage();
      if (!local) return;
      for (let i = 0; i < local.length; i += 1) {
        const key = local.key(i);
        if (key === null || key === PENDING_KEY) continue;
        const value = local.getItem(key);
        if (value !== null) map.set(key, value);
      }
    } catch (cause) {
      console.warn('[kvStore] localStorage hydrate failed', cause);
    }
  }

  const pending = new Set<string>();
  function readPending() {
    try {
      const text = storage()?.getItem(PENDING_KEY);
      const keys: unknown = text ? JSON.parse(text) : [];
      if (Array.isArray(keys)) keys.forEach((k) => typeof k === 'string' && pending.add(k));
    } catch {
      // an unreadable list only loses the hint; the values themselves are in local storage
    }
  }
  function writePending() {
    try {
      const local = storage();
      if (!local) return;
      if (pending.size === 0) local.removeItem(PENDING_KEY);
      else local.setItem(PENDING_KEY, JSON.stringify([...pending]));
    } catch {
      // kept in memory for this page
    }
  }
  function markPending(key: string) {
    pending.add(key);
    writePending();
  }

  function background(work: () => Promise<void>, what: string) {
    work().catch((cause) => console.warn(`[kvStore] platform store ${what} failed`, cause));
  }

  // Writes made while no store was open, brought into the file now that one is.
  async function flushPending(store: PlatformStore) {
    if (pending.size === 0) return;
    const keys = [...pending];
    for (const key of keys) {
      const value = map.get(key);
      if (value === undefined) await store.delete(STORE_FILE, key);
      else await store.set(STORE_FILE, key, value);
    }
    await store.save(STORE_FILE);
    // Only keys not written again meanwhile leave the list.
    keys.forEach((key) => pending.delete(key));
    writePending();
  }

  async function loadFile() {
    const platform = deps.platform();
    if (!platform) {
      copyLocalStorage();
      return;
    }
    let entries: Record<string, unknown>;
    try {
      entries = await platform.load(STORE_FILE);
    } catch (cause) {
      console.warn('[kvStore] loading the platform store failed; using local storage', cause);
      copyLocalStorage();
      return;
    }
    try {
      for (const [key, value] of Object.entries(entries)) {
        if (!pending.has(key)) map.set(key, asText(value));
      }
    } catch (cause) {
      console.warn('[kvStore] reading the platform store entries failed', cause);
      copyLocalStorage();
      return;
    }
    open = platform;
    background(() => flushPending(platform), 'write of pending keys');
  }

  copyLocalStorage();
  readPending();

  return {
    async hydrate() {
      if (hydrated) return;
      hydrated = true;
      try {
        await loadFile();
      } finally {
        finishHydrate();
      }
    },
    whenHydrated: () => hydratedOnce,
    getString: (key) => map.get(key) ?? null,
    getJSON<T>(key: string): T | null {
      const text = map.get(key);
      if (text === undefined) return null;
      try {
        return JSON.parse(text) as T;
      } catch {
        return null;
      }
    },
    set(key, value) {
      const text = asText(value);
      map.set(key, text);
      try {
        storage()?.setItem(key, text);
      } catch (cause) {
        console.warn(`[kvStore] localStorage.setItem(${key}) failed`, cause);
      }
      const store = open;
      if (!store) {
        markPending(key);
        return;
      }
      background(async () => {
        await store.set(STORE_FILE, key, text);
        await store.save(STORE_FILE);
      }, `set of ${key}`);
    },
    remove(key) {
      map.delete(key);
      try {
        storage()?.removeItem(key);
      } catch (cause) {
        console.warn(`[kvStore] localStorage.removeItem(${key}) failed`, cause);
      }
      const store = open;
      if (!store) {
        markPending(key);
        return;
      }
      background(async () => {
        await store.delete(STORE_FILE, key);
        await store.save(STORE_FILE);
      }, `delete of ${key}`);
    },
  };
}

// The store's own steps run in order and stop at the first failure, so here a failed result
// becomes a rejection that the step's warning reports.
async function unwrap<T>(pending: Promise<InvokeResult<T>>): Promise<T> {
  const result = await pending;
  if (!result.ok) throw new Error(result.error.message);
  return result.value;
}

const desktopStore: PlatformStore = {
  load: (path) => unwrap(loadStore(path)),
  set: (path, key, value) => unwrap(setStoreValue(path, key, value)).then(() => {}),
  delete: (path, key) => unwrap(deleteStoreValue(path, key)).then(() => {}),
  save: (path) => unwrap(saveStore(path)).then(() => {}),
};

export const kvStore: KvStore = createKvStore({
  storage: () => window.localStorage,
  platform: () => (hasPlatformGlobals() ? desktopStore : undefined),
});
