import { useCallback, useEffect, useRef, useState } from 'react';
import { kvStore, type KvStore, type StoreWrite } from './store';

// The one text for a setting whose write did not last ("The proxy setting could not be saved: …").
export function settingNotSavedText(setting: string, reason: string): string {
  return `The ${setting} could not be saved: ${reason}`;
}

export interface SettingWrites {
  // By store key: why the latest write did not last; absent once it did, or before any write.
  notKept: Partial<Record<string, string>>;
  track: (key: string, write: Promise<StoreWrite>) => void;
}

// The outcome of each setting's writes, while the caller is shown. Only a key's latest write
// speaks, so an older answer never hides what a newer one said. The value on screen stays the one
// chosen (it holds for this session), and the store keeps trying: a later write that lasts takes
// every earlier unkept key along, and their messages go with it.
export function useSettingWrites(store: KvStore = kvStore): SettingWrites {
  const [notKept, setNotKept] = useState<Partial<Record<string, string>>>({});
  const turns = useRef(new Map<string, number>());
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const track = useCallback(
    (key: string, write: Promise<StoreWrite>) => {
      const turn = (turns.current.get(key) ?? 0) + 1;
      turns.current.set(key, turn);
      void write.then((outcome) => {
        if (!live.current || turns.current.get(key) !== turn) return;
        setNotKept((current) => {
          if (!outcome.saved) return { ...current, [key]: outcome.reason };
          const next: Partial<Record<string, string>> = {};
          for (const [other, reason] of Object.entries(current))
            if (other !== key && store.waiting(other)) next[other] = reason;
          return next;
        });
      });
    },
    [store],
  );

  return { notKept, track };
}
