import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createKvStore } from '../kv-store';
import type { ProductKey } from '../products';
import type { ChannelMap } from './channels';
import {
  announceUpdates,
  getCadence,
  readNotificationsEnabled,
  updatableProducts,
  useProductUpdates,
  type UpdateCadence,
} from './checks';
import type { UpdateStatus } from './latest';
import { PRODUCTS } from '../products';

const freshStore = () => createKvStore({ storage: () => undefined, platform: () => undefined });

afterEach(() => vi.useRealTimers());

describe('cadence and notification settings', () => {
  it.each([
    ['launch', 'launch'],
    ['hourly', 'hourly'],
    ['daily', 'daily'],
    ['manual', 'manual'],
    ['weekly', 'launch'],
    [null, 'launch'],
  ])('a stored %j reads as %s', (stored, expected) => {
    const store = freshStore();
    if (stored !== null) store.set('launcher:update:cadence', stored);
    expect(getCadence(store)).toBe(expected);
  });

  it.each([
    [null, true],
    ['true', true],
    ['False', true],
    ['0', true],
    ['false', false],
  ])('notifications key %j means on: %s', (stored, expected) => {
    const store = freshStore();
    if (stored !== null) store.set('tessary:launcher:notifications', stored);
    expect(readNotificationsEnabled(store)).toBe(expected);
  });
});

describe('useProductUpdates', () => {
  const INSTALLED = { velmo: 'installed', kesta: 'installed' } as const;

  async function mount(cadence: UpdateCadence) {
    vi.useFakeTimers();
    const load = vi.fn(async (_channels: ChannelMap) => ({ velmo: '0.2.0' }));
    const view = renderHook(
      ({ channels, installed }) => useProductUpdates(installed, channels, cadence, load),
      {
        initialProps: { channels: { velmo: 'stable' } as ChannelMap, installed: { ...INSTALLED } },
      },
    );
    await act(async () => {});
    return { load, view };
  }

  it.each([
    ['manual', 0, 0],
    ['launch', 1, 1],
    ['hourly', 1, 3],
    ['daily', 1, 1],
  ] as const)('%s: %i check at once, %i after two hours', async (cadence, atOnce, later) => {
    const { load } = await mount(cadence);
    expect(load).toHaveBeenCalledTimes(atOnce);
    await act(async () => vi.advanceTimersByTimeAsync(2 * 3_600_000));
    expect(load).toHaveBeenCalledTimes(later);
  });

  it('answers update states from the found versions', async () => {
    const { view } = await mount('launch');
    expect(view.result.current.velmo).toEqual({ kind: 'update-available', latest: '0.2.0' });
    expect(view.result.current.kesta).toEqual({ kind: 'unknown' });
  });

  it('does not check again for a new but equal channel map or installed map', async () => {
    const { load, view } = await mount('hourly');
    for (let i = 0; i < 5; i += 1) {
      view.rerender({ channels: { velmo: 'stable' }, installed: { ...INSTALLED } });
      await act(async () => {});
    }
    expect(load).toHaveBeenCalledTimes(1);
    view.rerender({ channels: { velmo: 'beta' }, installed: { ...INSTALLED } });
    await act(async () => {});
    expect(load).toHaveBeenCalledTimes(2);
    expect(load).toHaveBeenLastCalledWith({
      velmo: 'beta',
      kesta: 'stable',
      ardel: 'stable',
      sibbe: 'stable',
    });
  });

  it('stops its timer and drops late answers once unmounted', async () => {
    vi.useFakeTimers();
    let answer!: (v: object) => void;
    const load = vi.fn(() => new Promise<object>((resolve) => (answer = resolve)));
    const view = renderHook(() => useProductUpdates({ velmo: 'installed' }, {}, 'hourly', load));
    view.unmount();
    answer({ velmo: '0.2.0' });
    await act(async () => vi.advanceTimersByTimeAsync(3 * 3_600_000));
    expect(load).toHaveBeenCalledTimes(1);
  });
});

describe('announcing updates', () => {
  const available = (latest: string) => ({ kind: 'update-available', latest }) as const;

  it('announces each product once per view, in table order, with its display name', () => {
    const store = freshStore();
    const notify = vi.fn(async () => ({ ok: true as const, value: null }));
    const seen = new Set<string>();
    announceUpdates({ sibbe: available('0.3.0'), kesta: available('0.2.0') }, seen, {
      store,
      enabled: true,
      notify,
    });
    announceUpdates({ kesta: available('0.2.0'), ardel: { kind: 'up-to-date' } }, seen, {
      store,
      enabled: true,
      notify,
    });
    expect(notify.mock.calls).toEqual([
      ['Kesta', '0.2.0'],
      ['Sibbe', '0.3.0'],
    ]);
  });

  it('remembers products seen while notifications are off', () => {
    const store = freshStore();
    const notify = vi.fn(async () => ({ ok: true as const, value: null }));
    const seen = new Set<string>();
    announceUpdates({ velmo: available('0.2.0') }, seen, { store, enabled: false, notify });
    announceUpdates({ velmo: available('0.2.0') }, seen, { store, enabled: true, notify });
    expect(notify).not.toHaveBeenCalled();
    // A new view starts with an empty set and announces it.
    announceUpdates({ velmo: available('0.2.0') }, new Set(), { store, enabled: true, notify });
    expect(notify).toHaveBeenCalledWith('Velmo', '0.2.0');
  });

  // Each step is a new view (the home page shown again, or the window reloaded) on one store.
  it('announces one release once across views, and a newer release once more', () => {
    const store = freshStore();
    const notify = vi.fn(async () => ({ ok: true as const, value: null }));
    const views: [string, Partial<Record<ProductKey, UpdateStatus>>][] = [
      ['0.2.0 found', { velmo: available('0.2.0') }],
      ['0.2.0 again', { velmo: available('0.2.0') }],
      ['up to date after the update', { velmo: { kind: 'up-to-date' } }],
      ['0.3.0 published', { velmo: available('0.3.0') }],
      ['0.3.0 again', { velmo: available('0.3.0') }],
    ];
    for (const [, updates] of views)
      announceUpdates(updates, new Set(), { store, enabled: true, notify });
    expect(notify.mock.calls).toEqual([
      ['Velmo', '0.2.0'],
      ['Velmo', '0.3.0'],
    ]);
  });

  it.each([
    ['a list', ['velmo@0.2.0']],
    ['a number for a version', { velmo: 2 }],
    ['text', 'velmo'],
  ])('a stored value that is %s counts as nothing announced', (_what, stored) => {
    const store = freshStore();
    store.set('tessary:launcher:announced-updates', stored);
    const notify = vi.fn(async () => ({ ok: true as const, value: null }));
    announceUpdates({ velmo: available('0.2.0') }, new Set(), { store, enabled: true, notify });
    expect(notify).toHaveBeenCalledWith('Velmo', '0.2.0');
    expect(store.getJSON('tessary:launcher:announced-updates')).toEqual({ velmo: '0.2.0' });
  });

  it('lists updatable products in the given order', () => {
    expect(
      updatableProducts(PRODUCTS, {
        sibbe: available('1'),
        velmo: available('1'),
        kesta: { kind: 'up-to-date' },
      }).map((p) => p.key),
    ).toEqual(['velmo', 'sibbe']);
  });
});
