import { createKvStore, type KvStore } from '../lib/kv-store';

// The core's store-file operations on a disk that is full until `disk.full` is cleared: every save
// fails with `reason`, as the launcher answers when the file cannot be written.
export function fullDiskStore(reason: string) {
  const disk = { full: true };
  const handlers = {
    'platform:store:load': () => ({ entries: {} }),
    'platform:store:save': () => {
      if (disk.full) throw reason;
      return null;
    },
  };
  return { disk, handlers };
}

// A store of its own whose file sits on a full disk: a write changes what it reads for now, and
// answers `reason` because the file's save failed.
export async function fullDiskKvStore(reason: string): Promise<KvStore> {
  const done = async () => {};
  const store = createKvStore({
    storage: () => undefined,
    platform: () => ({
      load: async () => ({}),
      set: done,
      delete: done,
      save: async () => {
        throw new Error(reason);
      },
    }),
  });
  await store.hydrate();
  return store;
}
