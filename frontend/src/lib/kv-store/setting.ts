import { useCallback, useEffect, useRef, useState } from 'react';
import { kvStore, type KvStore, type StoreWrite } from './store';

// How a setting's value is kept as the store's text. `decode` is given null for a missing key and
// answers the setting's default for anything it cannot read; `encode` answers null to remove the
// key (the setting's "nothing stored" value).
export interface SettingCodec<T> {
  decode(stored: string | null): T;
  encode(value: T): string | null;
}

// "true" or "false"; any other text, or none, is the fallback.
export function flagCodec(fallback: boolean): SettingCodec<boolean> {
  return {
    decode: (stored) => (stored === 'true' ? true : stored === 'false' ? false : fallback),
    encode: (value) => (value ? 'true' : 'false'),
  };
}

// One of a fixed list of texts; any other text, or none, is the fallback.
export function choiceCodec<T extends string>(choices: readonly T[], fallback: T): SettingCodec<T> {
  return {
    decode: (stored) => choices.find((choice) => choice === stored) ?? fallback,
    encode: (value) => (choices.includes(value) ? value : fallback),
  };
}

export function readSetting<T>(key: string, codec: SettingCodec<T>, store: KvStore = kvStore): T {
  return codec.decode(store.getString(key));
}

export function writeSetting<T>(
  key: string,
  codec: SettingCodec<T>,
  value: T,
  store: KvStore = kvStore,
): Promise<StoreWrite> {
  const text = codec.encode(value);
  return text === null ? store.remove(key) : store.set(key, text);
}

// The one text for a setting whose write did not last ("The proxy setting could not be saved: …").
export function settingNotSavedText(setting: string, reason: string): string {
  return `The ${setting} could not be saved: ${reason}`;
}

// Where the latest write of a setting stands.
export type SettingWrite =
  | { phase: 'idle' }
  | { phase: 'saving' }
  | { phase: 'kept' }
  | { phase: 'not-kept'; reason: string };

export interface StoredSetting<T> {
  value: T;
  set: (next: T) => void;
  write: SettingWrite;
  // Why the latest write did not last; absent once it did, or before any write.
  notKept: string | undefined;
}

const IDLE: SettingWrite = { phase: 'idle' };
const SAVING: SettingWrite = { phase: 'saving' };
const KEPT: SettingWrite = { phase: 'kept' };

// Writes a setting's value under its key and answers the store's write. A setting whose change
// does more than store its text (high contrast also applies its attribute) has its own.
export type SettingWriter<T> = (value: T, store: KvStore) => Promise<StoreWrite>;

export interface StoredSettingOptions<T> {
  store?: KvStore;
  // Every write goes through it; without it, the codec's text is stored under the key.
  write?: SettingWriter<T>;
}

// A stored setting while its screen is shown: read once at mount, the chosen value shown at once
// (it holds for this session whatever the store answers), and the answer of its latest write. Only
// the latest write speaks, so an older answer never hides what a newer one said. A write that did
// not last stays pending in the store, and a later write of any key that lasts takes it along: its
// message goes then.
export function useStoredSetting<T>(
  key: string,
  codec: SettingCodec<T>,
  { store = kvStore, write: writer }: StoredSettingOptions<T> = {},
): StoredSetting<T> {
  const [value, setValue] = useState(() => readSetting(key, codec, store));
  const [write, setWrite] = useState<SettingWrite>(IDLE);
  const turn = useRef(0);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  useEffect(
    () =>
      store.subscribe(() => {
        if (!store.waiting(key)) setWrite((now) => (now.phase === 'not-kept' ? KEPT : now));
      }),
    [store, key],
  );

  const set = useCallback(
    (next: T) => {
      const mine = ++turn.current;
      setValue(next);
      setWrite(SAVING);
      const written = writer ? writer(next, store) : writeSetting(key, codec, next, store);
      void written.then((outcome) => {
        if (!live.current || mine !== turn.current) return;
        setWrite(outcome.saved ? KEPT : { phase: 'not-kept', reason: outcome.reason });
      });
    },
    [key, codec, store, writer],
  );

  return { value, set, write, notKept: write.phase === 'not-kept' ? write.reason : undefined };
}
