import { describe, expect, it } from 'vitest';
import { fakeSite, manifest, release } from '../../test/downloads';
import { createKvStore } from '../kv-store';
import { getChannel, getChannelMap, groupProductsByChannel, setChannel } from './channels';
import {
  buildUpdateMap,
  loadLatestVersions,
  loadLatestVersionsWithSource,
  MANIFEST_CACHE_KEY,
  readManifestCache,
  resolveUpdateStatus,
} from './latest';

const freshStore = () => createKvStore({ storage: () => undefined, platform: () => undefined });

const stable = fakeSite({
  '/stable/latest.json': {
    body: manifest('0.2.0', [release('0.2.0', ['velmo', 'kesta']), release('0.1.5', ['ardel'])]),
  },
  '/beta/latest.json': { body: manifest('0.3.0', [release('0.3.0', ['ardel'])]) },
});

describe('channels', () => {
  it.each([
    ['beta', 'beta'],
    ['stable', 'stable'],
    ['BETA', 'stable'],
    ['nightly', 'stable'],
  ])('a stored %j reads as %s', (stored, expected) => {
    const store = freshStore();
    store.set('launcher:update:channel:kesta', stored);
    expect(getChannel('kesta', store)).toBe(expected);
  });

  it('maps every product and groups them in table order, channels as first met', () => {
    const store = freshStore();
    setChannel('kesta', 'beta', store);
    setChannel('sibbe', 'beta', store);
    expect(store.getString('launcher:update:channel:sibbe')).toBe('beta');
    const map = getChannelMap(store);
    expect(map).toEqual({ velmo: 'stable', kesta: 'beta', ardel: 'stable', sibbe: 'beta' });
    expect([...groupProductsByChannel(map)]).toEqual([
      ['stable', ['velmo', 'ardel']],
      ['beta', ['kesta', 'sibbe']],
    ]);
    expect([...groupProductsByChannel({ ardel: 'beta' })]).toEqual([
      ['stable', ['velmo', 'kesta', 'sibbe']],
      ['beta', ['ardel']],
    ]);
  });
});

describe('latest versions', () => {
  it('asks each channel once and takes the latest release per product key', async () => {
    const store = freshStore();
    const site = fakeSite(stable.pages);
    const found = await loadLatestVersions({ ardel: 'beta' }, { store, fetcher: site.fetcher });
    // Ardel is on beta; Sibbe has no artifact in the stable latest release.
    expect(found).toEqual({ velmo: '0.2.0', kesta: '0.2.0', ardel: '0.3.0' });
    expect(site.asked.sort()).toEqual([
      'https://downloads.tessary.app/beta/latest.json',
      'https://downloads.tessary.app/stable/latest.json',
    ]);
    expect(store.getJSON(MANIFEST_CACHE_KEY)).toEqual(found);
  });

  it('lets a partial answer replace the whole cache', async () => {
    const store = freshStore();
    store.set(MANIFEST_CACHE_KEY, { ardel: '0.9.0', velmo: '0.1.0' });
    const site = fakeSite({ ...stable.pages, '/beta/latest.json': 'down' });
    expect(await loadLatestVersions({ ardel: 'beta' }, { store, fetcher: site.fetcher })).toEqual({
      velmo: '0.2.0',
      kesta: '0.2.0',
    });
    expect(store.getJSON(MANIFEST_CACHE_KEY)).toEqual({ velmo: '0.2.0', kesta: '0.2.0' });
  });

  it.each([
    ['a good cache', { velmo: '0.2.0' }, { velmo: '0.2.0' }],
    ['no cache', undefined, {}],
    ['an array', ['0.2.0'], {}],
    ['an unknown product key', { velmo: '0.2.0', verent: '1.0' }, {}],
    ['a version that is not text', { velmo: 2 }, {}],
    ['a nested object', { velmo: { version: '0.2.0' } }, {}],
    ['plain text', 'garbage', {}],
    ['null', null, {}],
  ])(
    'with every channel down, %s gives the cached versions or none',
    async (_n, cache, expected) => {
      const store = freshStore();
      if (cache !== undefined) store.set(MANIFEST_CACHE_KEY, cache);
      const site = fakeSite({});
      expect(await loadLatestVersions(undefined, { store, fetcher: site.fetcher })).toEqual(
        expected,
      );
      expect(readManifestCache(store) ?? {}).toEqual(expected);
    },
  );
});

describe('where the latest versions came from', () => {
  const namesNothing = { body: manifest('0.4.0', [release('0.4.0', ['verent'])]) };
  it.each([
    [
      'every channel answers',
      stable.pages,
      undefined,
      'manifest',
      { velmo: '0.2.0', kesta: '0.2.0', ardel: '0.3.0' },
    ],
    [
      'one channel down, one answers',
      { ...stable.pages, '/beta/latest.json': 'down' as const },
      { ardel: '0.9.0' },
      'manifest',
      { velmo: '0.2.0', kesta: '0.2.0' },
    ],
    [
      'a manifest read that names no product, no cache',
      { '/stable/latest.json': namesNothing },
      undefined,
      'manifest',
      {},
    ],
    [
      'a manifest read that names no product, a cache',
      { '/stable/latest.json': namesNothing },
      { ardel: '0.9.0' },
      'cache',
      { ardel: '0.9.0' },
    ],
    [
      'a manifest with no latest release, no cache',
      { '/stable/latest.json': { body: manifest(null, []) } },
      undefined,
      'manifest',
      {},
    ],
    [
      'every channel down, a cache',
      { '/stable/latest.json': 'down' as const },
      { velmo: '0.2.0' },
      'cache',
      { velmo: '0.2.0' },
    ],
    [
      'every channel down, no cache',
      { '/stable/latest.json': 'down' as const },
      undefined,
      'none',
      {},
    ],
    ['every channel down, an empty cache', {}, {}, 'none', {}],
    ['every channel down, a broken cache', {}, ['0.2.0'], 'none', {}],
    [
      'a server error',
      {
        '/stable/latest.json': {
          status: 500,
          body: manifest('0.2.0', [release('0.2.0', ['velmo'])]),
        },
      },
      undefined,
      'none',
      {},
    ],
    [
      'a page that is not JSON',
      { '/stable/latest.json': { body: '<html>' } },
      undefined,
      'none',
      {},
    ],
    [
      'JSON that is not a manifest',
      { '/stable/latest.json': { body: { releases: 'none' } } },
      undefined,
      'none',
      {},
    ],
  ] as const)('%s reads as %s', async (_case, pages, cache, source, versions) => {
    const store = freshStore();
    if (cache !== undefined) store.set(MANIFEST_CACHE_KEY, cache);
    const { fetcher } = fakeSite(pages);
    const deps = { store, fetcher };
    expect(await loadLatestVersionsWithSource({ ardel: 'beta' }, deps)).toEqual({
      versions,
      source,
    });
    // The plain reading gives the same versions.
    expect(await loadLatestVersions({ ardel: 'beta' }, deps)).toEqual(versions);
  });
});

describe('update status', () => {
  it.each([
    ['0.1.0', '0.9.0', 'not-installed', { kind: 'not-installed' }],
    ['0.1.0', '0.2.0', 'installed', { kind: 'update-available', latest: '0.2.0' }],
    ['0.1.0', '0.1.0', 'installed', { kind: 'up-to-date' }],
    ['0.1.0', '0.0.9', 'installed', { kind: 'up-to-date' }],
    ['0.1.0', '0.2.0-beta.1', 'installed', { kind: 'unknown' }],
    ['0.1.0', undefined, 'installed', { kind: 'unknown' }],
    ['0.1.0', '0.2.0', 'unknown', { kind: 'unknown' }],
  ] as const)('current %s, latest %s, %s', (current, latest, installation, expected) => {
    expect(resolveUpdateStatus(current, latest, installation)).toEqual(expected);
  });

  // Once the launcher has installed a version, that one is what is installed, not the table's.
  it.each([
    ["none recorded: the table's 0.1.0", undefined, { kind: 'update-available', latest: '0.2.0' }],
    ['0.2.0 recorded', '0.2.0', { kind: 'up-to-date' }],
    ['0.1.5 recorded', '0.1.5', { kind: 'update-available', latest: '0.2.0' }],
    ['an empty record', '', { kind: 'update-available', latest: '0.2.0' }],
  ] as const)('latest 0.2.0, %s', (_what, recorded, expected) => {
    const store = freshStore();
    if (recorded !== undefined) store.set('tessary:launcher:installed-version:velmo', recorded);
    expect(buildUpdateMap({ velmo: '0.2.0' }, { velmo: 'installed' }, store).velmo).toEqual(
      expected,
    );
  });

  it('covers every product, a missing installed state counting as unknown', () => {
    expect(buildUpdateMap({ velmo: '0.2.0', kesta: '0.2.0' }, { velmo: 'installed' })).toEqual({
      velmo: { kind: 'update-available', latest: '0.2.0' },
      kesta: { kind: 'unknown' },
      ardel: { kind: 'unknown' },
      sibbe: { kind: 'unknown' },
    });
  });
});
