import type { InstallationStatus } from '../commands';
import { kvStore, type KvStore } from '../kv-store';
import { PRODUCTS, installedVersion, isProductKey, type ProductKey } from '../products';
import { getChannelMap, groupProductsByChannel, type ChannelMap } from './channels';
import { activeManifestFetcher, latestRelease, readManifest, type Fetcher } from './manifest';
import { compareVersions } from './versions';

export const MANIFEST_CACHE_KEY = 'tessary:launcher:manifest-cache';

export type LatestVersions = Partial<Record<ProductKey, string>>;

// Where the latest versions came from: a manifest that was read, the cache of an earlier check,
// or nothing at all.
export type LatestVersionsSource = 'manifest' | 'cache' | 'none';

export interface LatestVersionsWithSource {
  versions: LatestVersions;
  source: LatestVersionsSource;
}

export type UpdateStatus =
  | { kind: 'not-installed' }
  | { kind: 'unknown' }
  | { kind: 'update-available'; latest: string }
  | { kind: 'up-to-date' };

export type UpdateMap = Record<ProductKey, UpdateStatus>;

// One fetch per channel; `read` says whether any channel answered with a manifest at all, which
// an empty `versions` alone cannot tell.
async function readLatestVersions(
  channels: ChannelMap,
  fetcher?: Fetcher,
): Promise<{ versions: LatestVersions; read: boolean }> {
  const groups = [...groupProductsByChannel(channels)];
  const answers = await Promise.all(
    groups.map(async ([channel, keys]) => {
      const manifest = await readManifest(channel, fetcher);
      const found: LatestVersions = {};
      const release = manifest && latestRelease(manifest);
      if (release) {
        for (const key of keys) {
          if (release.artifacts.some((a) => a.app === key)) found[key] = release.version;
        }
      }
      return { found, read: manifest !== null };
    }),
  );
  return {
    versions: Object.assign({}, ...answers.map((a) => a.found)) as LatestVersions,
    read: answers.some((a) => a.read),
  };
}

export async function fetchLatestVersionsForChannels(
  channels: ChannelMap,
  fetcher?: Fetcher,
): Promise<LatestVersions> {
  return (await readLatestVersions(channels, fetcher)).versions;
}

// The cache counts only as a plain object of known product keys to version texts; anything else
// (edited by hand, written by an older build, cut short) counts as no cache.
export function readManifestCache(store: KvStore = kvStore): LatestVersions | null {
  const value = store.getJSON<unknown>(MANIFEST_CACHE_KEY);
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const entries = Object.entries(value);
  if (!entries.every(([key, version]) => isProductKey(key) && typeof version === 'string')) {
    return null;
  }
  return Object.fromEntries(entries) as LatestVersions;
}

export interface LatestVersionDeps {
  store?: KvStore;
  fetcher?: Fetcher;
}

export async function loadLatestVersionsWithSource(
  channels?: ChannelMap,
  { store = kvStore, fetcher }: LatestVersionDeps = {},
): Promise<LatestVersionsWithSource> {
  const { versions, read } = await readLatestVersions(
    channels ?? getChannelMap(store),
    fetcher ?? activeManifestFetcher(store),
  );
  // A partial answer (one channel down) replaces the whole cache; the cache is only a fallback for
  // when nothing at all was found.
  if (Object.keys(versions).length > 0) {
    store.set(MANIFEST_CACHE_KEY, versions);
    return { versions, source: 'manifest' };
  }
  const cached = readManifestCache(store);
  // An empty cache tells no more than no cache.
  if (cached && Object.keys(cached).length > 0) return { versions: cached, source: 'cache' };
  return { versions: {}, source: read ? 'manifest' : 'none' };
}

export async function loadLatestVersions(
  channels?: ChannelMap,
  deps: LatestVersionDeps = {},
): Promise<LatestVersions> {
  return (await loadLatestVersionsWithSource(channels, deps)).versions;
}

export function resolveUpdateStatus(
  current: string | undefined,
  latest: string | undefined,
  installation: InstallationStatus,
): UpdateStatus {
  if (installation === 'not-installed') return { kind: 'not-installed' };
  if (installation === 'unknown' || !current || !latest) return { kind: 'unknown' };
  const order = compareVersions(latest, current);
  if (order === null) return { kind: 'unknown' };
  return order === 1 ? { kind: 'update-available', latest } : { kind: 'up-to-date' };
}

// Against the version the launcher installed last, else the table's.
export function buildUpdateMap(
  latest: LatestVersions,
  installed: Partial<Record<ProductKey, InstallationStatus>>,
  store: KvStore = kvStore,
): UpdateMap {
  return Object.fromEntries(
    PRODUCTS.map((row) => [
      row.key,
      resolveUpdateStatus(
        installedVersion(row, store),
        latest[row.key],
        installed[row.key] ?? 'unknown',
      ),
    ]),
  ) as UpdateMap;
}
