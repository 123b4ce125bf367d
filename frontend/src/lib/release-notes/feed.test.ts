import { describe, expect, it, vi } from 'vitest';
import { fakeSite, history, manifest, release } from '../../test/downloads';
import { createKvStore } from '../kv-store';
import {
  CACHED_NOTE_LIMIT,
  CACHED_NOTES_LIMIT,
  feedCacheText,
  findRelease,
  hasUnread,
  loadReleaseFeedCached,
  markRead,
  mergeFeed,
  offeredRelease,
  readFeedCache,
  WHATSNEW_CACHE_KEY,
  type ReleaseFeed,
  type ReleaseFeedEntry,
  type ReleaseNote,
} from './feed';

const freshStore = () => createKvStore({ storage: () => undefined, platform: () => undefined });

const STABLE = {
  '/stable/latest.json': {
    body: manifest('0.3.0', [
      release('0.3.0', ['velmo'], { notes: 'latest copy' }),
      release('0.2.0', ['kesta']),
    ]),
  },
  '/stable/release-history.json': {
    body: history('stable', [
      release('0.3.0', ['velmo'], { notes: 'history copy' }),
      release('0.1.0', ['velmo', 'kesta'], { notes: undefined }),
    ]),
  },
};
const BETA = {
  '/beta/latest.json': { body: manifest('0.4.0', [release('0.4.0', ['ardel'])]) },
  '/beta/release-history.json': { body: history('beta', []) },
};

describe('feed load', () => {
  it('pools manifest and history, the manifest copy winning, newest first', async () => {
    const store = freshStore();
    const site = fakeSite({ ...STABLE, ...BETA });
    const { feed, source } = await loadReleaseFeedCached({ ardel: 'beta' }, site.fetcher, store);
    expect(source).toBe('live');
    expect(feed.velmo).toEqual({
      latest: { version: '0.3.0', publishedAt: '2026-01-00T00:00:00Z', notes: 'latest copy' },
      history: [{ version: '0.1.0', publishedAt: '2026-01-00T00:00:00Z' }],
    });
    // The manifest's latest release has no Kesta artifact: its newest own release is its latest.
    expect(feed.kesta?.latest.version).toBe('0.2.0');
    expect(feed.kesta?.history.map((n) => n.version)).toEqual(['0.1.0']);
    expect(feed.ardel?.latest.version).toBe('0.4.0');
    expect(feed.sibbe).toBeUndefined();
    expect(readFeedCache(store)).toEqual(feed);
  });

  it('a feed missing a failed channel still counts as live and replaces the cache', async () => {
    const store = freshStore();
    store.set(WHATSNEW_CACHE_KEY, {
      ardel: { latest: { version: '9.0.0', publishedAt: 'x' }, history: [] },
    });
    const site = fakeSite({ ...STABLE, '/beta/latest.json': 'down' });
    const { feed, source } = await loadReleaseFeedCached({ ardel: 'beta' }, site.fetcher, store);
    expect(source).toBe('live');
    expect(Object.keys(feed)).toEqual(['velmo', 'kesta']);
    expect(Object.keys(readFeedCache(store)!)).toEqual(['velmo', 'kesta']);
  });

  const goodCache = { velmo: { latest: { version: '0.2.0', publishedAt: 'p' }, history: [] } };
  it.each([
    ['a good cache', goodCache, 'cache'],
    ['no cache', undefined, 'empty'],
    ['an empty object', {}, 'empty'],
    ['an array', [goodCache.velmo], 'empty'],
    ['a latest without a version', { velmo: { latest: {}, history: [] } }, 'empty'],
    [
      'a latest version that is a number',
      { velmo: { latest: { version: 2 }, history: [] } },
      'empty',
    ],
    ['a history that is not a list', { velmo: { latest: { version: '1' }, history: {} } }, 'empty'],
    ['an entry that is text', { velmo: 'x' }, 'empty'],
    [
      'notes that are not text',
      { velmo: { latest: { version: '1', notes: {} }, history: [] } },
      'empty',
    ],
    ['plain text', 'not json', 'empty'],
  ])('with every site down, %s gives source %s', async (_n, cache, source) => {
    const store = freshStore();
    if (cache !== undefined) store.set(WHATSNEW_CACHE_KEY, cache);
    const loaded = await loadReleaseFeedCached({}, fakeSite({}).fetcher, store);
    expect(loaded.source).toBe(source);
    expect(loaded.feed).toEqual(source === 'cache' ? cache : {});
    expect(readFeedCache(store) !== null).toBe(source === 'cache');
  });
});

describe('the cached feed', () => {
  const MiB = 1024 * 1024;
  const note = (version: string, day: number, notes?: string): ReleaseNote => ({
    version,
    publishedAt: `2026-01-${String(day).padStart(2, '0')}`,
    ...(notes === undefined ? {} : { notes }),
  });

  it('keeps a release the four products share once, its notes cut, and reads back', async () => {
    const store = freshStore();
    const big = `# 0.3.0\n${'- a change worth a line\n'.repeat((8 * MiB) / 24)}`;
    const site = fakeSite({
      '/stable/latest.json': {
        body: manifest('0.3.0', [
          release('0.3.0', ['velmo', 'kesta', 'ardel', 'sibbe'], { notes: big }),
        ]),
      },
      '/stable/release-history.json': {
        body: history('stable', [release('0.1.0', ['velmo', 'kesta', 'ardel', 'sibbe'])]),
      },
    });
    const { feed } = await loadReleaseFeedCached({}, site.fetcher, store);
    // What is shown now is whole; what is kept for later is bounded.
    expect(feed.sibbe?.latest.notes).toBe(big);
    const text = store.getString(WHATSNEW_CACHE_KEY)!;
    expect(text.length).toBeLessThan(CACHED_NOTE_LIMIT + 2048);
    expect(text.split('# 0.3.0')).toHaveLength(2);
    const cached = readFeedCache(store)!;
    expect(Object.keys(cached)).toEqual(['velmo', 'kesta', 'ardel', 'sibbe']);
    const kept = cached.ardel!.latest.notes!;
    expect(kept).toHaveLength(CACHED_NOTE_LIMIT);
    expect(kept.endsWith('\u2026')).toBe(true);
    expect(big.startsWith(kept.slice(0, -1))).toBe(true);
    expect(cached.velmo?.history).toEqual([
      { version: '0.1.0', publishedAt: '2026-01-00T00:00:00Z', notes: 'Notes of 0.1.0' },
    ]);
  });

  it.each([
    ['notes within the limit', 'x'.repeat(CACHED_NOTE_LIMIT), 'x'.repeat(CACHED_NOTE_LIMIT)],
    [
      'notes past the limit',
      'x'.repeat(CACHED_NOTE_LIMIT + 1),
      `${'x'.repeat(CACHED_NOTE_LIMIT - 1)}\u2026`,
    ],
    [
      'a cut that would split a character',
      `${'x'.repeat(CACHED_NOTE_LIMIT - 2)}\u{1F600}tail`,
      `${'x'.repeat(CACHED_NOTE_LIMIT - 2)}\u2026`,
    ],
    ['empty notes', '', ''],
  ])('keeps %s as they may be shown', (_case, notes, kept) => {
    const feed: ReleaseFeed = { velmo: { latest: note('1.0.0', 1, notes), history: [] } };
    const store = freshStore();
    store.set(WHATSNEW_CACHE_KEY, feedCacheText(feed));
    expect(readFeedCache(store)?.velmo?.latest.notes).toBe(kept);
  });

  it('spends the notes budget on the newest releases first', () => {
    const count = CACHED_NOTES_LIMIT / CACHED_NOTE_LIMIT + 2;
    const notes = 'n'.repeat(CACHED_NOTE_LIMIT);
    const history = Array.from({ length: count - 1 }, (_, i) => note(`0.${i}.0`, i + 1, notes));
    const feed: ReleaseFeed = {
      kesta: { latest: note('1.0.0', 28, notes), history: history.reverse() },
    };
    const store = freshStore();
    store.set(WHATSNEW_CACHE_KEY, feedCacheText(feed));
    const cached = readFeedCache(store)!.kesta!;
    const withNotes = [cached.latest, ...cached.history].map((n) => n.notes !== undefined);
    expect(withNotes).toEqual(Array.from({ length: count }, (_, i) => i < count - 2));
    expect(cached.history.map((n) => n.version)).toEqual(history.map((n) => n.version));
  });

  it.each([
    [
      'an index past the releases',
      { releases: [note('1.0.0', 1)], products: { velmo: { latest: 1, history: [] } } },
    ],
    [
      'a release without a version',
      { releases: [{}], products: { velmo: { latest: 0, history: [] } } },
    ],
    ['products that are not an object', { releases: [], products: [] }],
  ])('a cache with %s counts as none', (_case, cached) => {
    const store = freshStore();
    store.set(WHATSNEW_CACHE_KEY, cached);
    expect(readFeedCache(store)).toBeNull();
  });

  it('an unchanged feed is not written again', async () => {
    const store = freshStore();
    const site = fakeSite({ ...STABLE, ...BETA });
    await loadReleaseFeedCached({}, site.fetcher, store);
    const set = vi.spyOn(store, 'set');
    await loadReleaseFeedCached({}, site.fetcher, store);
    expect(set).not.toHaveBeenCalled();
  });
});

describe('finding releases', () => {
  const entry: ReleaseFeedEntry = {
    latest: { version: '0.2.0', publishedAt: '2026-02-01', notes: 'new' },
    history: [{ version: '0.1.0', publishedAt: '2026-01-01', notes: 'old' }],
  };

  it.each([
    ['0.2.0', 'new'],
    ['0.1.0', 'old'],
    ['v0.1.0', undefined],
    ['0.0.1', undefined],
  ])('findRelease %s', (version, notes) => {
    expect(findRelease(entry, version)?.notes).toBe(notes);
  });

  it.each([
    ['0.1.0', '0.2.0'],
    ['0.2.0', null],
    ['0.3.0', null],
    ['not a version', null],
  ])('offeredRelease over installed %s', (installed, offered) => {
    expect(offeredRelease(entry, installed)?.version ?? null).toBe(offered);
    expect(offeredRelease(undefined, installed)).toBeNull();
  });

  it('merges the given keys newest first, a missing date last', () => {
    const feed = {
      velmo: entry,
      kesta: { latest: { version: '1.0.0', publishedAt: '2026-03-01' }, history: [] },
      ardel: {
        latest: { version: '5.0.0', publishedAt: undefined as unknown as string },
        history: [],
      },
    };
    expect(
      mergeFeed(feed, ['velmo', 'ardel', 'kesta', 'sibbe']).map((r) => `${r.app} ${r.version}`),
    ).toEqual(['kesta 1.0.0', 'velmo 0.2.0', 'velmo 0.1.0', 'ardel 5.0.0']);
  });
});

describe('read marks', () => {
  it('counts a listed product with a version and no mark as unread, until marked', () => {
    const store = freshStore();
    const versions = { velmo: '0.2.0', kesta: null as unknown as string };
    expect(hasUnread(versions, ['kesta', 'ardel'], store)).toBe(false);
    expect(hasUnread(versions, ['velmo'], store)).toBe(true);
    markRead('velmo', '0.2.0', store);
    expect(store.getString('launcher:whatsnew:read:velmo:0.2.0')).toBe('1');
    expect(hasUnread(versions, ['velmo'], store)).toBe(false);
    expect(hasUnread({ velmo: '0.3.0' }, ['velmo'], store)).toBe(true);
    store.set('launcher:whatsnew:read:velmo:0.3.0', 'yes');
    expect(hasUnread({ velmo: '0.3.0' }, ['velmo'], store)).toBe(true);
  });
});
