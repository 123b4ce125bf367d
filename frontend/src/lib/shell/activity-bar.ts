import { flagCodec, kvStore, readSetting, type KvStore } from '../kv-store';

export const ACTIVITY_BAR_EXPANDED_KEY = 'tessary:launcher-activity-bar-expanded';

// Only exactly "true" expands the bar.
export const ACTIVITY_BAR_EXPANDED_CODEC = flagCodec(false);

export function readActivityBarExpanded(store: KvStore = kvStore): boolean {
  return readSetting(ACTIVITY_BAR_EXPANDED_KEY, ACTIVITY_BAR_EXPANDED_CODEC, store);
}

// An item is active on its own route and on every route below it.
export function isItemActive(route: string, itemRoute: string): boolean {
  if (route === itemRoute) return true;
  const prefix = itemRoute.endsWith('/') ? itemRoute : `${itemRoute}/`;
  return itemRoute !== '/' && route.startsWith(prefix);
}
