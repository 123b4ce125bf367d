import { kvStore, type KvStore } from '../kv-store';
import type { ProductEntry, ProductKey } from './catalog';

// The version the launcher itself installed last, per product: kept when an install or update run
// ends with the product installed, dropped once the product reads as not installed. Without one,
// the table's version stands for what is installed.
export const INSTALLED_VERSION_KEY_PREFIX = 'tessary:launcher:installed-version:';

const keyOf = (key: ProductKey) => `${INSTALLED_VERSION_KEY_PREFIX}${key}`;

export function installedVersion(
  product: Pick<ProductEntry, 'key' | 'version'>,
  store: KvStore = kvStore,
): string {
  const recorded = store.getString(keyOf(product.key));
  return recorded !== null && recorded.trim() !== '' ? recorded : product.version;
}

export function recordInstalledVersion(
  key: ProductKey,
  version: string,
  store: KvStore = kvStore,
): void {
  store.set(keyOf(key), version);
}

export function forgetInstalledVersion(key: ProductKey, store: KvStore = kvStore): void {
  if (store.getString(keyOf(key)) !== null) store.remove(keyOf(key));
}
