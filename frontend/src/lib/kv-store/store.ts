import {
  deleteStoreValue,
  hasPlatformGlobals,
  loadStore,
  saveStore,
  setStoreValue,
  type InvokeResult,
} from '../commands';

export const STORE_FILE = 'tessary-layout.json';
// Keys the store file may lack (written while no file was open, or whose write to it failed); they
// win over the file once it opens. Kept in local storage so such a write survives into the next
// page load.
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

// Whether a write reached where it lasts: the store file inside the desktop application, local
// storage outside it or while no file could be opened.
export type StoreWrite = { saved: true } | { saved: false; reason: string };

export interface KvStore {
  hydrate(): Promise<void>;
  // Resolves once the first hydrate has finished, whether or not a store file opened.
  whenHydrated(): Promise<void>;
  getString(key: string): string | null;
  getJSON<T = unknown>(key: string): T | null;
  // The map and local storage change at once; the promise tells whether the write lasts. It never
  // rejects, and callers that do not need to know may ignore it. A write the file did not take
  // stays pending and goes to the file with the next write or the next page load.
  set(key: string, value: unknown): Promise<StoreWrite>;
  remove(key: string): Promise<StoreWrite>;
  // Whether the key's latest value may still be missing where it lasts: written while no file was
  // open, or its write to the file failed or is under way. A later write that lasts takes it along.
  waiting(key: string): boolean;
  // Calls `listener` each time keys stop waiting; answers the function that stops the calls.
  subscribe(listener: () => void): () => void;
}

const SAVED: StoreWrite = { saved: true };

function reasonOf(cause: unknown): string {
  return cause instanceof Error ? cause.message : String(cause);
}

function asText(value: unknown): string {
  return typeof value === 'string' ? value : JSON.stringify(value);
}

export function createKvStore(deps: KvStoreDeps): KvStore {
  const map = new Map<string, string>();
  let open: PlatformStore | undefined;
  let hydrated = false;
  let hydrating = false;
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

  // Keys the store file may lack: written while no file was open, or whose write to it failed.
  const pending = new Set<string>();
  const listeners = new Set<() => void>();
  // Counts the writes of each key, so a write that finishes after a newer one leaves it pending.
  const writes = new Map<string, number>();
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

  // Sends `own` and every other key the file lacks, then saves the file; answers for `own`. Keys
  // the file took leave the pending list unless written again meanwhile.
  async function writeThrough(store: PlatformStore, own?: string): Promise<StoreWrite> {
    const keys = own === undefined ? [...pending] : [own, ...[...pending].filter((k) => k !== own)];
    if (keys.length === 0) return SAVED;
    const sent: [string, number | undefined][] = [];
    for (const key of keys) {
      const value = map.get(key);
      const count = writes.get(key);
      try {
        if (value === undefined) await store.delete(STORE_FILE, key);
        else await store.set(STORE_FILE, key, value);
        sent.push([key, count]);
      } catch (cause) {
        console.warn(`[kvStore] platform store write of ${key} failed`, cause);
        if (key === own) return { saved: false, reason: reasonOf(cause) };
      }
    }
    if (sent.length === 0) return SAVED;
    try {
      await store.save(STORE_FILE);
    } catch (cause) {
      console.warn(
        `[kvStore] platform store save of ${sent.map(([k]) => k).join(', ')} failed`,
        cause,
      );
      return { saved: false, reason: reasonOf(cause) };
    }
    for (const [key, count] of sent) if (writes.get(key) === count) pending.delete(key);
    writePending();
    listeners.forEach((listener) => listener());
    return SAVED;
  }

  // Where the write of `key` lasts once the first hydrate has settled which store is open.
  async function persist(key: string, local: StoreWrite): Promise<StoreWrite> {
    writes.set(key, (writes.get(key) ?? 0) + 1);
    pending.add(key);
    writePending();
    if (hydrating) await hydratedOnce;
    const store = open;
    return store ? writeThrough(store, key) : local;
  }

  function localWrite(what: string, write: (local: Storage) => void): StoreWrite {
    const local = storage();
    if (!local) return { saved: false, reason: 'local storage is not available' };
    try {
      write(local);
      return SAVED;
    } catch (cause) {
      console.warn(`[kvStore] localStorage.${what} failed`, cause);
      return { saved: false, reason: reasonOf(cause) };
    }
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
    void writeThrough(platform);
  }

  copyLocalStorage();
  readPending();

  return {
    async hydrate() {
      if (hydrated) return;
      hydrated = true;
      hydrating = true;
      try {
        await loadFile();
      } finally {
        hydrating = false;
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
      return persist(
        key,
        localWrite(`setItem(${key})`, (local) => local.setItem(key, text)),
      );
    },
    waiting: (key) => pending.has(key),
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    remove(key) {
      map.delete(key);
      return persist(
        key,
        localWrite(`removeItem(${key})`, (local) => local.removeItem(key)),
      );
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
