import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeCore } from '../../test/fake-core';
import { fakeSite, history, manifest, release } from '../../test/downloads';
import { kvStore } from '../kv-store';
import { PRODUCTS } from '../products';
import { markRead, type ReleaseFeedLoad } from './feed';
import {
  offeredNotesSignature,
  useOfferedReleaseNotes,
  useReleaseNotes,
  useWhatsNewUnread,
} from './hooks';

afterEach(() => {
  vi.unstubAllGlobals();
  window.localStorage.clear();
  for (const key of ['launcher:whatsnew:cache', 'tessary:launcher:manifest-cache']) {
    kvStore.remove(key);
  }
});

const FEED: ReleaseFeedLoad = {
  source: 'live',
  feed: {
    velmo: {
      latest: { version: '0.2.0', publishedAt: 'b', notes: 'velmo 0.2.0 notes' },
      history: [{ version: '0.1.0', publishedAt: 'a' }],
    },
    kesta: { latest: { version: '0.2.0', publishedAt: 'b', notes: 'kesta notes' }, history: [] },
  },
};

describe('offered notes', () => {
  it('keys on sorted key@version pieces', () => {
    const velmo = { key: 'velmo' };
    const kesta = { key: 'kesta' };
    expect(offeredNotesSignature([velmo, kesta], { velmo: '0.2.0' })).toBe('kesta@,velmo@0.2.0');
    expect(offeredNotesSignature([kesta, velmo], { velmo: '0.2.0' })).toBe('kesta@,velmo@0.2.0');
    expect(offeredNotesSignature(null, {})).toBe('');
  });

  it('loads once per queue, finds each offered version, keeps its map when closed', async () => {
    const load = vi.fn(async () => FEED);
    const velmo = { key: 'velmo' };
    const kesta = { key: 'kesta' };
    const view = renderHook(
      ({ queue, versions }) => useOfferedReleaseNotes(queue, versions, load),
      {
        initialProps: {
          queue: [velmo, kesta] as { key: string }[] | null,
          versions: { velmo: '0.2.0' } as Record<string, string>,
        },
      },
    );
    await act(async () => {});
    expect(view.result.current).toEqual({ velmo: 'velmo 0.2.0 notes' });
    view.rerender({ queue: [kesta, velmo], versions: { velmo: '0.2.0' } });
    await act(async () => {});
    expect(load).toHaveBeenCalledTimes(1);
    view.rerender({ queue: null, versions: {} });
    await act(async () => {});
    expect(view.result.current).toEqual({ velmo: 'velmo 0.2.0 notes' });
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('drops a load that finishes after the queue changed', async () => {
    const answers: ((v: ReleaseFeedLoad) => void)[] = [];
    const load = vi.fn(() => new Promise<ReleaseFeedLoad>((resolve) => answers.push(resolve)));
    const view = renderHook(
      ({ versions }) => useOfferedReleaseNotes([{ key: 'velmo' }], versions, load),
      {
        initialProps: { versions: { velmo: '0.1.0' } as Record<string, string> },
      },
    );
    view.rerender({ versions: { velmo: '0.2.0' } });
    await act(async () => answers[1](FEED));
    await act(async () =>
      answers[0]({
        source: 'live',
        feed: {
          velmo: { latest: { version: '0.1.0', publishedAt: '', notes: 'stale' }, history: [] },
        },
      }),
    );
    expect(view.result.current).toEqual({ velmo: 'velmo 0.2.0 notes' });
  });
});

describe('unread badge', () => {
  it('is false without installed products and does not load', async () => {
    const load = vi.fn(async () => ({ velmo: '0.2.0' }));
    const view = renderHook(() => useWhatsNewUnread({ velmo: 'not-installed' }, load));
    await act(async () => {});
    expect(view.result.current).toBe(false);
    expect(load).not.toHaveBeenCalled();
  });

  it('shows until the installed product latest version is marked read', async () => {
    const load = vi.fn(async () => ({ velmo: '0.2.0', kesta: '0.3.0' }));
    const view = renderHook(({ installed }) => useWhatsNewUnread(installed, load), {
      initialProps: { installed: { velmo: 'installed', kesta: 'not-installed' } as const },
    });
    await act(async () => {});
    expect(view.result.current).toBe(true);
    // New but equal installed maps load nothing again.
    view.rerender({ installed: { velmo: 'installed', kesta: 'not-installed' } });
    await act(async () => {});
    expect(load).toHaveBeenCalledTimes(1);
    markRead('velmo', '0.2.0');
    const next = renderHook(() => useWhatsNewUnread({ velmo: 'installed' }, load));
    await act(async () => {});
    expect(next.result.current).toBe(false);
  });
});

describe('release notes view', () => {
  it('loads the feed and the installed products once, then is ready', async () => {
    const core = installFakeCore();
    core.invoke.mockImplementation(async (_c, args) =>
      args?.bundleId === 'orvane.kesta' ? 'installed' : 'not-installed',
    );
    const site = fakeSite({
      '/stable/latest.json': { body: manifest('0.2.0', [release('0.2.0', ['kesta'])]) },
      '/stable/release-history.json': { body: history('stable', []) },
    });
    vi.stubGlobal('fetch', site.fetcher);
    const view = renderHook(() => useReleaseNotes());
    expect(view.result.current.status).toBe('loading');
    await act(async () => {});
    expect(view.result.current).toMatchObject({
      status: 'ready',
      installedKeys: ['kesta'],
      source: 'live',
    });
    expect(Object.keys(view.result.current.feed)).toEqual(['kesta']);
    expect(core.invoke).toHaveBeenCalledTimes(PRODUCTS.length);
  });
});
