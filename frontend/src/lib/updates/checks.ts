import { useEffect, useState } from 'react';
import { notifyUpdateAvailable, type InstallationStatus } from '../commands';
import { kvStore, type KvStore } from '../kv-store';
import { isProductKey, PRODUCTS, type ProductEntry, type ProductKey } from '../products';
import { channelMapFromKey, channelMapKey, type ChannelMap } from './channels';
import {
  buildUpdateMap,
  loadLatestVersions,
  type LatestVersions,
  type UpdateMap,
  type UpdateStatus,
} from './latest';

export type UpdateCadence = 'launch' | 'hourly' | 'daily' | 'manual';

export const CADENCE_KEY = 'launcher:update:cadence';
export const NOTIFICATIONS_KEY = 'tessary:launcher:notifications';

export const CADENCE_CHECKS_ON_MOUNT: Record<UpdateCadence, boolean> = {
  launch: true,
  hourly: true,
  daily: true,
  manual: false,
};

export const CADENCE_INTERVAL_MS: Record<UpdateCadence, number | undefined> = {
  launch: undefined,
  hourly: 3_600_000,
  daily: 86_400_000,
  manual: undefined,
};

function isCadence(value: unknown): value is UpdateCadence {
  return value === 'launch' || value === 'hourly' || value === 'daily' || value === 'manual';
}

export function getCadence(store: KvStore = kvStore): UpdateCadence {
  const stored = store.getString(CADENCE_KEY);
  return isCadence(stored) ? stored : 'launch';
}

export function setCadence(cadence: UpdateCadence, store: KvStore = kvStore): void {
  store.set(CADENCE_KEY, cadence);
}

export function readNotificationsEnabled(store: KvStore = kvStore): boolean {
  return store.getString(NOTIFICATIONS_KEY) !== 'false';
}

export type LatestVersionLoader = (channels: ChannelMap) => Promise<LatestVersions>;

// Update states kept current on the cadence. The load is keyed on the channel map's content, so a
// caller that builds a new but equal map on every render does not refetch.
export function useProductUpdates(
  installed: Partial<Record<ProductKey, InstallationStatus>>,
  channels: ChannelMap,
  cadence: UpdateCadence,
  load: LatestVersionLoader = loadLatestVersions,
): UpdateMap {
  const [latest, setLatest] = useState<LatestVersions>({});
  const channelsKey = channelMapKey(channels);
  const [loader] = useState(() => load);

  useEffect(() => {
    if (!CADENCE_CHECKS_ON_MOUNT[cadence]) return;
    let live = true;
    const map = channelMapFromKey(channelsKey);
    const check = () => {
      void loader(map).then((found) => {
        if (live) setLatest(found);
      });
    };
    check();
    const interval = CADENCE_INTERVAL_MS[cadence];
    const timer = interval === undefined ? undefined : setInterval(check, interval);
    return () => {
      live = false;
      if (timer !== undefined) clearInterval(timer);
    };
  }, [cadence, channelsKey, loader]);

  return buildUpdateMap(latest, installed);
}

export function updatableProducts(
  products: readonly ProductEntry[],
  updates: Partial<Record<ProductKey, UpdateStatus>>,
): ProductEntry[] {
  return products.filter((row) => updates[row.key]?.kind === 'update-available');
}

export const ANNOUNCED_KEY = 'tessary:launcher:announced-updates';

// The release last announced per product. Anything but an object of product keys to version
// texts counts as none announced.
function readAnnounced(store: KvStore): Partial<Record<ProductKey, string>> {
  const value = store.getJSON<unknown>(ANNOUNCED_KEY);
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return {};
  const entries = Object.entries(value).filter(
    ([key, version]) => isProductKey(key) && typeof version === 'string',
  );
  return Object.fromEntries(entries) as Partial<Record<ProductKey, string>>;
}

// Announces each release once: the release last announced per product is kept in the store, so
// returning to the home page or reloading the window announces it no more. `seen` is the view's
// own set of releases ("key@version") found while it is shown; a release enters it even while
// notifications are off, so switching them on does not announce it in the same view, but it is
// kept only once announced, so a later view with notifications on does.
export function announceUpdates(
  updates: Partial<Record<ProductKey, UpdateStatus>>,
  seen: Set<string>,
  {
    store = kvStore,
    enabled = readNotificationsEnabled(store),
    notify = notifyUpdateAvailable,
  }: { store?: KvStore; enabled?: boolean; notify?: typeof notifyUpdateAvailable } = {},
): void {
  const announced = readAnnounced(store);
  let changed = false;
  for (const row of PRODUCTS) {
    const status = updates[row.key];
    if (status?.kind !== 'update-available') continue;
    const release = `${row.key}@${status.latest}`;
    if (announced[row.key] === status.latest || seen.has(release)) continue;
    seen.add(release);
    if (!enabled) continue;
    announced[row.key] = status.latest;
    changed = true;
    void notify(row.name, status.latest);
  }
  if (changed) store.set(ANNOUNCED_KEY, announced);
}
