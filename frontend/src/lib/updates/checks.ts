import { useEffect, useState } from 'react';
import { notifyUpdateAvailable, type InstallationStatus } from '../commands';
import {
  choiceCodec,
  flagCodec,
  kvStore,
  readSetting,
  writeSetting,
  type KvStore,
  type StoreWrite,
} from '../kv-store';
import { PRODUCTS, type ProductEntry, type ProductKey } from '../products';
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

// Any other text reads as "launch".
export const CADENCE_CODEC = choiceCodec<UpdateCadence>(
  ['launch', 'hourly', 'daily', 'manual'],
  'launch',
);
// On unless exactly "false".
export const NOTIFICATIONS_CODEC = flagCodec(true);

export function getCadence(store: KvStore = kvStore): UpdateCadence {
  return readSetting(CADENCE_KEY, CADENCE_CODEC, store);
}

export function setCadence(cadence: UpdateCadence, store: KvStore = kvStore): Promise<StoreWrite> {
  return writeSetting(CADENCE_KEY, CADENCE_CODEC, cadence, store);
}

export function readNotificationsEnabled(store: KvStore = kvStore): boolean {
  return readSetting(NOTIFICATIONS_KEY, NOTIFICATIONS_CODEC, store);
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

// Announces each product with an update once per view: `notified` is the view's own set of
// product keys, empty when it mounts and never stored, so showing the home page again, reloading
// or signing in again announces a pending update again. A key enters the set even while
// notifications are off, so switching them on does not announce that product in the same view.
export function announceUpdates(
  updates: Partial<Record<ProductKey, UpdateStatus>>,
  notified: Set<ProductKey>,
  {
    enabled = readNotificationsEnabled(),
    notify = notifyUpdateAvailable,
  }: { enabled?: boolean; notify?: typeof notifyUpdateAvailable } = {},
): void {
  for (const row of PRODUCTS) {
    const status = updates[row.key];
    if (status?.kind !== 'update-available' || notified.has(row.key)) continue;
    notified.add(row.key);
    if (enabled) void notify(row.name, status.latest);
  }
}
