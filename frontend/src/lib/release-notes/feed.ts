import { kvStore, type KvStore } from '../kv-store';
import { PRODUCTS, type ProductKey } from '../products';
import {
  compareVersions,
  groupProductsByChannel,
  latestRelease,
  loadManifest,
  loadReleaseHistory,
  type ChannelMap,
  type Fetcher,
  type ReleaseEntry,
} from '../updates';

export interface ReleaseNote {
  version: string;
  publishedAt: string;
  notes?: string;
}

export interface ReleaseFeedEntry {
  latest: ReleaseNote;
  history: ReleaseNote[];
}

export type ReleaseFeed = Partial<Record<ProductKey, ReleaseFeedEntry>>;
export type ReleaseFeedSource = 'live' | 'cache' | 'empty';

export interface ReleaseFeedLoad {
  feed: ReleaseFeed;
  source: ReleaseFeedSource;
}

export interface TimelineEntry {
  app: ProductKey;
  version: string;
  publishedAt: string;
  notes?: string;
}

export const WHATSNEW_CACHE_KEY = 'launcher:whatsnew:cache';
export const READ_KEY_PREFIX = 'launcher:whatsnew:read:';

function toNote(entry: ReleaseEntry): ReleaseNote {
  return entry.notes === undefined
    ? { version: entry.version, publishedAt: entry.publishedAt }
    : { version: entry.version, publishedAt: entry.publishedAt, notes: entry.notes };
}

const byPublishedDesc = (a: { publishedAt?: string }, b: { publishedAt?: string }) =>
  (b.publishedAt ?? '').localeCompare(a.publishedAt ?? '');

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isNote(value: unknown): value is ReleaseNote {
  return (
    isObject(value) &&
    typeof value.version === 'string' &&
    (value.publishedAt === undefined || typeof value.publishedAt === 'string') &&
    (value.notes === undefined || typeof value.notes === 'string')
  );
}

// The cache keeps each release once, however many products list it, and a bounded amount of notes
// text: the newest releases' notes first, each cut to its own limit. It lives in the settings store,
// which is written whole whenever any setting changes.
export const CACHED_NOTE_LIMIT = 32 * 1024;
export const CACHED_NOTES_LIMIT = 256 * 1024;
const CUT_MARK = '\u2026';

interface CachedFeed {
  releases: ReleaseNote[];
  products: Partial<Record<ProductKey, { latest: number; history: number[] }>>;
}

// At most `room` characters, the last of them the cut mark; never half a surrogate pair.
function cutNotes(notes: string, room: number): string {
  if (notes.length <= room) return notes;
  if (room <= CUT_MARK.length) return '';
  let end = room - CUT_MARK.length;
  const last = notes.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return notes.slice(0, end) + CUT_MARK;
}

export function feedCacheText(feed: ReleaseFeed): string {
  const releases: ReleaseNote[] = [];
  const byDate = new Map<string, number[]>();
  const indexOf = (note: ReleaseNote): number => {
    const id = `${note.version}\u0000${note.publishedAt}`;
    const same = byDate.get(id) ?? [];
    const found = same.find((i) => releases[i].notes === note.notes);
    if (found !== undefined) return found;
    releases.push(note);
    byDate.set(id, [...same, releases.length - 1]);
    return releases.length - 1;
  };
  const products: CachedFeed['products'] = {};
  for (const [key, entry] of Object.entries(feed) as [ProductKey, ReleaseFeedEntry][]) {
    products[key] = { latest: indexOf(entry.latest), history: entry.history.map(indexOf) };
  }
  let room = CACHED_NOTES_LIMIT;
  const kept: ReleaseNote[] = releases.map(({ version, publishedAt }) => ({
    version,
    publishedAt,
  }));
  const newestFirst = releases
    .map((_, i) => i)
    .sort((a, b) => byPublishedDesc(releases[a], releases[b]));
  for (const i of newestFirst) {
    const notes = releases[i].notes;
    if (notes === undefined) continue;
    const cut = cutNotes(notes, Math.min(CACHED_NOTE_LIMIT, room));
    if (cut === '' && notes !== '') continue;
    kept[i].notes = cut;
    room -= cut.length;
  }
  const cached: CachedFeed = { releases: kept, products };
  return JSON.stringify(cached);
}

// The cached form back as a feed; null when an index or a release does not fit.
function feedFromCache(cached: Record<string, unknown>): unknown {
  const { releases, products } = cached;
  if (!Array.isArray(releases) || !releases.every(isNote) || !isObject(products)) return null;
  const at = (i: unknown) => (Number.isInteger(i) ? releases[i as number] : undefined);
  const feed: Record<string, unknown> = {};
  for (const [key, refs] of Object.entries(products)) {
    if (!isObject(refs) || !Array.isArray(refs.history)) return null;
    feed[key] = { latest: at(refs.latest), history: refs.history.map(at) };
  }
  return feed;
}

// The cached feed counts only when every entry has a text latest version and a list of notes;
// anything else (a hand edit, an unknown format) counts as no cache rather than breaking the page.
// The earlier form, a feed with each product's own copy of its notes, still reads.
export function readFeedCache(store: KvStore = kvStore): ReleaseFeed | null {
  const stored = store.getJSON<unknown>(WHATSNEW_CACHE_KEY);
  const value = isObject(stored) && 'releases' in stored ? feedFromCache(stored) : stored;
  if (!isObject(value)) return null;
  const entries = Object.entries(value);
  if (entries.length === 0) return null;
  const valid = entries.every(
    ([key, entry]) =>
      PRODUCTS.some((row) => row.key === key) &&
      isObject(entry) &&
      isNote(entry.latest) &&
      Array.isArray(entry.history) &&
      entry.history.every(isNote),
  );
  return valid ? (value as ReleaseFeed) : null;
}

export async function loadReleaseFeedCached(
  channels: ChannelMap = {},
  fetcher?: Fetcher,
  store: KvStore = kvStore,
): Promise<ReleaseFeedLoad> {
  const feed: ReleaseFeed = {};
  await Promise.all(
    [...groupProductsByChannel(channels)].map(async ([channel, keys]) => {
      const [manifest, history] = await Promise.all([
        loadManifest(channel, fetcher),
        loadReleaseHistory(channel, fetcher),
      ]);
      const seen = new Set<string>();
      const pool = [...manifest.releases, ...history].filter((release) => {
        if (seen.has(release.version)) return false;
        seen.add(release.version);
        return true;
      });
      const sorted = pool.sort(byPublishedDesc);
      const newest = latestRelease(manifest);
      for (const key of keys) {
        const kept = sorted.filter((release) => release.artifacts.some((a) => a.app === key));
        if (kept.length === 0) continue;
        const latest = newest && newest.artifacts.some((a) => a.app === key) ? newest : kept[0];
        feed[key] = {
          latest: toNote(latest),
          history: kept.filter((r) => r.version !== latest.version).map(toNote),
        };
      }
    }),
  );
  if (Object.keys(feed).length > 0) {
    // A feed that lacks a failed channel's products still replaces the cache; an unchanged one
    // is not written again.
    const text = feedCacheText(feed);
    if (store.getString(WHATSNEW_CACHE_KEY) !== text) void store.set(WHATSNEW_CACHE_KEY, text);
    return { feed, source: 'live' };
  }
  const cached = readFeedCache(store);
  return cached ? { feed: cached, source: 'cache' } : { feed: {}, source: 'empty' };
}

export function findRelease(
  entry: ReleaseFeedEntry | undefined,
  version: string,
): ReleaseNote | undefined {
  if (!entry) return undefined;
  if (entry.latest.version === version) return entry.latest;
  return entry.history.find((note) => note.version === version);
}

export function offeredRelease(
  entry: ReleaseFeedEntry | undefined,
  installedVersion: string,
): ReleaseNote | null {
  if (!entry) return null;
  return compareVersions(entry.latest.version, installedVersion) === 1 ? entry.latest : null;
}

export function mergeFeed(feed: ReleaseFeed, keys: readonly ProductKey[]): TimelineEntry[] {
  const rows: TimelineEntry[] = [];
  for (const key of keys) {
    const entry = feed[key];
    if (!entry) continue;
    for (const note of [entry.latest, ...entry.history]) rows.push({ app: key, ...note });
  }
  return rows.sort(byPublishedDesc);
}

function readKey(key: string, version: string): string {
  return `${READ_KEY_PREFIX}${key}:${version}`;
}

export function hasUnread(
  versions: Partial<Record<string, string | null>>,
  keys: readonly string[],
  store: KvStore = kvStore,
): boolean {
  return keys.some((key) => {
    const version = versions[key];
    return typeof version === 'string' && store.getString(readKey(key, version)) !== '1';
  });
}

export function markRead(key: string, version: string, store: KvStore = kvStore): void {
  store.set(readKey(key, version), '1');
}
