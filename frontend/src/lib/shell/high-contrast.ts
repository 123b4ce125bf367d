import {
  flagCodec,
  kvStore,
  readSetting,
  writeSetting,
  type KvStore,
  type StoreWrite,
} from '../kv-store';

export const HIGH_CONTRAST_KEY = 'tessary:shell:high-contrast';

// On only for exactly "true". index.html applies the same rule before the app loads, so the first
// paint has the right colours.
export const HIGH_CONTRAST_CODEC = flagCodec(false);

export function getHighContrast(store: KvStore = kvStore): boolean {
  return readSetting(HIGH_CONTRAST_KEY, HIGH_CONTRAST_CODEC, store);
}

function applyHighContrast(on: boolean): void {
  if (on) document.documentElement.setAttribute('data-contrast', 'high');
  else document.documentElement.removeAttribute('data-contrast');
}

export function applyPersistedHighContrast(store: KvStore = kvStore): void {
  applyHighContrast(getHighContrast(store));
}

// The attribute changes first, so the switch takes effect at once even when the store cannot keep
// it.
export function setHighContrast(on: boolean, store: KvStore = kvStore): Promise<StoreWrite> {
  applyHighContrast(on);
  return writeSetting(HIGH_CONTRAST_KEY, HIGH_CONTRAST_CODEC, on, store);
}
