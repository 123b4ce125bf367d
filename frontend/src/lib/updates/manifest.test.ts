import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeCore } from '../../test/fake-core';
import { artifact, fakeSite, history, manifest, release } from '../../test/downloads';
import { createKvStore } from '../kv-store';
import {
  activeManifestFetcher,
  currentArch,
  currentPlatform,
  emptyManifest,
  latestRelease,
  loadManifest,
  loadReleaseHistory,
  resolveArtifact,
} from './manifest';

const freshStore = () => createKvStore({ storage: () => undefined, platform: () => undefined });

const good = manifest('0.2.0', [release('0.2.0', ['velmo'])]);
// The good manifest with one artifact field changed (undefined: removed).
const withField = (key: string, value: unknown) => {
  const copy = structuredClone(good) as unknown as {
    releases: { artifacts: Record<string, unknown>[] }[];
  };
  const first = copy.releases[0].artifacts[0];
  if (value === undefined) delete first[key];
  else first[key] = value;
  return copy;
};

afterEach(() => vi.unstubAllGlobals());

describe('latest-release file', () => {
  it.each([
    ['a valid file', { body: good }, good],
    ['schemaVersion 1', { body: { ...good, schemaVersion: 1 } }, null],
    ['schemaVersion "2"', { body: { ...good, schemaVersion: '2' } }, null],
    ['an artifact without signed', { body: withField('signed', undefined) }, null],
    ['an artifact with size as text', { body: withField('size', '1000') }, null],
    ['an artifact with signed as text', { body: withField('signed', 'true') }, null],
    [
      'notes null',
      { body: manifest('0.2.0', [release('0.2.0', ['velmo'], { notes: null as never })]) },
      null,
    ],
    ['no releases', { body: { schemaVersion: 2 } }, null],
    ['an array', { body: [good] }, null],
    ['HTML instead of JSON', { body: '<html>maintenance</html>' }, null],
    ['a 500 answer', { status: 500, body: good }, null],
    [
      'one bad element among good ones',
      {
        body: manifest('0.2.0', [
          release('0.2.0', ['velmo']),
          { ...release('0.1.0', ['velmo']), publishedAt: 5 as never },
        ]),
      },
      null,
    ],
  ])('%s', async (_name, page, expected) => {
    const site = fakeSite({ '/stable/latest.json': page });
    expect(await loadManifest('stable', site.fetcher)).toEqual(expected ?? emptyManifest());
    expect(site.asked).toEqual(['https://downloads.tessary.app/stable/latest.json']);
  });

  it('keeps generatedAt and latest only as texts', async () => {
    const site = fakeSite({
      '/beta/latest.json': { body: { schemaVersion: 2, generatedAt: 5, latest: 1, releases: [] } },
    });
    expect(await loadManifest('beta', site.fetcher)).toEqual(emptyManifest());
  });

  it('reads as empty when the site is unreachable', async () => {
    const site = fakeSite({ '/stable/latest.json': 'down' });
    expect(await loadManifest('stable', site.fetcher)).toEqual(emptyManifest());
  });

  it('uses the web view directly, uncached, when no fetcher is given', async () => {
    const fetchSpy = vi.fn(async () => new Response(JSON.stringify(good)));
    vi.stubGlobal('fetch', fetchSpy);
    expect(await loadManifest()).toEqual(good);
    // With a signal that gives the request up after the time limit.
    expect(fetchSpy).toHaveBeenCalledWith('https://downloads.tessary.app/stable/latest.json', {
      cache: 'no-store',
      signal: expect.any(AbortSignal),
    });
  });

  it('a site that never answers reads as empty after 20 s, and its request is given up', async () => {
    vi.useFakeTimers();
    try {
      let signal: AbortSignal | undefined;
      vi.stubGlobal('fetch', (_url: string, init?: RequestInit) => {
        signal = init?.signal ?? undefined;
        return new Promise(() => {});
      });
      let read: unknown;
      void loadManifest().then((manifest) => (read = manifest));
      await vi.advanceTimersByTimeAsync(19_999);
      expect(read).toBeUndefined();
      expect(signal?.aborted).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(read).toEqual(emptyManifest());
      expect(signal?.aborted).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('history file', () => {
  it.each([
    [history('stable', [release('0.1.0', ['velmo'])]), 1],
    [history('beta', [release('0.1.0', ['velmo'])]), 1],
    [history('nightly', [release('0.1.0', ['velmo'])]), 0],
    [{ schemaVersion: 2, releases: [] }, 0],
    [history('stable', [{ ...release('0.1.0', ['velmo']), artifacts: [{} as never] }]), 0],
  ])('%j gives %i releases', async (body, count) => {
    const site = fakeSite({ '/stable/release-history.json': { body } });
    expect(await loadReleaseHistory('stable', site.fetcher)).toHaveLength(count);
  });
});

describe('choosing the build', () => {
  const windows = (arch: string) => artifact('velmo', { platform: 'windows', arch });
  const withArtifacts = (artifacts: ReturnType<typeof artifact>[], latest = '0.2.0') =>
    manifest(latest, [{ ...release('0.2.0', []), artifacts }]) as ReturnType<typeof emptyManifest>;

  it.each([
    ['only universal, asked x64', [windows('universal')], 'x64', 'universal'],
    [
      'arm64 and universal, asked arm64',
      [windows('universal'), windows('arm64')],
      'arm64',
      'arm64',
    ],
    ['only arm64, asked x64', [windows('arm64')], 'x64', undefined],
  ] as const)('%s', (_name, artifacts, arch, expected) => {
    expect(resolveArtifact(withArtifacts([...artifacts]), 'velmo', 'windows', arch)?.arch).toBe(
      expected,
    );
  });

  it('finds nothing when latest names no release, or for another product or platform', () => {
    expect(latestRelease(withArtifacts([windows('x64')], '9.9.9'))).toBeUndefined();
    expect(
      resolveArtifact(withArtifacts([windows('x64')]), 'kesta', 'windows', 'x64'),
    ).toBeUndefined();
    expect(
      resolveArtifact(withArtifacts([windows('x64')]), 'velmo', 'linux', 'x64'),
    ).toBeUndefined();
  });

  it.each([
    ['linux', 'x86_64', 'linux', 'x64'],
    ['linux', 'aarch64', 'linux', 'arm64'],
    ['windows', 'x86_64', 'windows', 'x64'],
    ['macos', 'aarch64', 'macos', 'arm64'],
    ['freebsd', 'riscv64', 'linux', 'x64'],
  ])('the web view reporting %s/%s reads as %s/%s', (platform, arch, expPlatform, expArch) => {
    const core = installFakeCore();
    installFakeCore({ os: { ...core.os, platform, arch } });
    expect([currentPlatform(), currentArch()]).toEqual([expPlatform, expArch]);
  });
});

describe('through a saved proxy', () => {
  it('reads the manifest with fetch_text, never with the web view', async () => {
    const core = installFakeCore();
    core.invoke.mockImplementation(async () => JSON.stringify(good));
    const fetchSpy = vi.fn();
    vi.stubGlobal('fetch', fetchSpy);
    const store = freshStore();
    store.set('tessary:launcher:proxy', { scheme: 'http', host: 'proxy.lan', port: 3128 });
    const fetcher = activeManifestFetcher(store);
    expect(await loadManifest('beta', fetcher)).toEqual(good);
    expect(core.invoke).toHaveBeenCalledWith('fetch_text', {
      url: 'https://downloads.tessary.app/beta/latest.json',
      proxy: { scheme: 'http', host: 'proxy.lan', port: 3128 },
    });
    expect(fetchSpy).not.toHaveBeenCalled();
  });

  it('turns a failed fetch_text into a failed answer', async () => {
    const core = installFakeCore();
    core.invoke.mockRejectedValue('status 404 Not Found');
    const store = freshStore();
    store.set('tessary:launcher:proxy', { scheme: 'http', host: 'proxy.lan', port: 3128 });
    const answer = await activeManifestFetcher(store)!('https://downloads.tessary.app/x');
    expect([answer.ok, answer.status, await answer.text()]).toEqual([false, 502, '']);
  });

  it('is not made without a valid saved proxy', () => {
    const store = freshStore();
    expect(activeManifestFetcher(store)).toBeUndefined();
    store.set('tessary:launcher:proxy', { scheme: 'socks5', host: 'p', port: 1 });
    expect(activeManifestFetcher(store)).toBeUndefined();
  });
});
