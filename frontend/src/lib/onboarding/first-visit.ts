import { useCallback, useEffect, useState } from 'react';
import { kvStore, type KvStore } from '../kv-store';

export const FIRST_VISIT_KEY = 'tessary:launcher:first-visit-seen';

export interface FirstVisit {
  // Null until the store file has been read: local storage alone may have lost the marker.
  firstVisit: boolean | null;
  markVisited: () => void;
}

export function useFirstVisit(key: string = FIRST_VISIT_KEY, store: KvStore = kvStore): FirstVisit {
  const [firstVisit, setFirstVisit] = useState<boolean | null>(null);
  useEffect(() => {
    let live = true;
    void store.hydrate();
    void store.whenHydrated().then(() => {
      if (live) setFirstVisit((known) => known ?? store.getString(key) !== '1');
    });
    return () => {
      live = false;
    };
  }, [key, store]);
  const markVisited = useCallback(() => {
    store.set(key, '1');
    setFirstVisit(false);
  }, [key, store]);
  return { firstVisit, markVisited };
}
