import { useEffect, useState } from 'react';
import { kvStore, type KvStore } from '../kv-store';

export const INSTALL_ID_KEY = 'tessary:install-id';

function randomUuid(): string {
  const crypto = globalThis.crypto;
  if (typeof crypto?.randomUUID === 'function') return crypto.randomUUID();
  return 'xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx'.replace(/[xy]/g, (c) => {
    const r = Math.floor(Math.random() * 16);
    return (c === 'x' ? r : (r & 0x3) | 0x8).toString(16);
  });
}

function storedId(store: KvStore): string | null {
  const value = store.getString(INSTALL_ID_KEY);
  return value ? value : null;
}

// The id is decided only once the store file has been read: local storage alone may have lost an
// id that the file still holds, and writing a fresh one then would change the installation's id.
export function useInstallId(store: KvStore = kvStore, makeId: () => string = randomUuid): string {
  const [id, setId] = useState(() => storedId(store) ?? makeId());
  useEffect(() => {
    let live = true;
    void store.hydrate();
    void store.whenHydrated().then(() => {
      if (!live) return;
      const kept = storedId(store);
      if (kept === null) store.set(INSTALL_ID_KEY, id);
      else if (kept !== id) setId(kept);
    });
    return () => {
      live = false;
    };
  }, [store, id]);
  return id;
}
