import { kvStore, type KvStore, type StoreWrite } from '../kv-store';

export const HIGH_CONTRAST_KEY = 'tessary:shell:high-contrast';

// index.html applies the same rule before the app loads, so the first paint has the right colours.
export function getHighContrast(store: KvStore = kvStore): boolean {
  return store.getString(HIGH_CONTRAST_KEY) === 'true';
}

function applyAttribute(on: boolean) {
  if (on) document.documentElement.setAttribute('data-contrast', 'high');
  else document.documentElement.removeAttribute('data-contrast');
}

export function applyPersistedHighContrast(store: KvStore = kvStore): void {
  applyAttribute(getHighContrast(store));
}

export function setHighContrast(on: boolean, store: KvStore = kvStore): Promise<StoreWrite> {
  applyAttribute(on);
  return store.set(HIGH_CONTRAST_KEY, on ? 'true' : 'false');
}
