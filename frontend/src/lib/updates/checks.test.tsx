import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createKvStore } from '../kv-store';
import type { ProductKey } from '../products';
import { fullDiskKvStore } from '../../test/full-disk';
import type { ChannelMap } from './channels';
import {
  announceUpdates,
  getCadence,
  readNotificationsEnabled,
  setCadence,
  updatableProducts,
  useProductUpdates,
  type UpdateCadence,
} from './checks';
import type { UpdateStatus } from './latest';
import { PRODUCTS } from '../products';

const freshStore = () => createKvStore({ storage: () => undefined, platform: () => undefined });
const FULL_DISK = 'cannot write /data/stores/tessary-layout.json: No space left on device';

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  window.localStorage.clear();
});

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

  it.each(['hourly', 'daily', 'manual', 'launch'] as const)(
    'setCadence(%s) stores it where getCadence reads it, and answers that it lasted',
    async (cadence) => {
      const store = createKvStore({
        storage: () => window.localStorage,
        platform: () => undefined,
      });
      expect(await setCadence(cadence, store)).toEqual({ saved: true });
      expect(store.getString('launcher:update:cadence')).toBe(cadence);
      expect(getCadence(store)).toBe(cadence);
    },
  );

  it('setCadence on a full disk answers why it did not last, and the cadence holds for now', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const store = await fullDiskKvStore(FULL_DISK);
    expect(await setCadence('manual', store)).toEqual({ saved: false, reason: FULL_DISK });
    expect(getCadence(store)).toBe('manual');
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
    const notify = vi.fn(async () => ({ ok: true as const, value: null }));
    const notified = new Set<ProductKey>();
    announceUpdates({ sibbe: available('0.3.0'), kesta: available('0.2.0') }, notified, {
      enabled: true,
      notify,
    });
    announceUpdates({ kesta: available('0.2.0'), ardel: { kind: 'up-to-date' } }, notified, {
      enabled: true,
      notify,
    });
    expect(notify.mock.calls).toEqual([
      ['Kesta', '0.2.0'],
      ['Sibbe', '0.3.0'],
    ]);
  });

  // Each row is a series of checks; 'view' mounts a new view (an empty set), 'check' is a later
  // check in the current view. The notifications switch is read at every check.
  type Step = [
    'view' | 'check',
    Partial<Record<ProductKey, UpdateStatus>>,
    { notifications: boolean },
  ];
  const on = { notifications: true };
  const off = { notifications: false };
  it.each<[string, Step[], [string, string][]]>([
    [
      'a new view announces a pending update again',
      [
        ['view', { velmo: available('0.2.0') }, on],
        ['view', { velmo: available('0.2.0') }, on],
      ],
      [
        ['Velmo', '0.2.0'],
        ['Velmo', '0.2.0'],
      ],
    ],
    [
      'a later check in the same view does not, even of a newer release',
      [
        ['view', { velmo: available('0.2.0') }, on],
        ['check', { velmo: available('0.2.0') }, on],
        ['check', { velmo: available('0.3.0') }, on],
      ],
      [['Velmo', '0.2.0']],
    ],
    [
      'a later check in the same view announces a product found only then',
      [
        ['view', { velmo: { kind: 'up-to-date' } }, on],
        ['check', { velmo: { kind: 'up-to-date' }, ardel: available('1.1.0') }, on],
      ],
      [['Ardel', '1.1.0']],
    ],
    [
      'a key enters while notifications are off; a new view after switching on announces it',
      [
        ['view', { velmo: available('0.2.0') }, off],
        ['check', { velmo: available('0.2.0') }, on],
        ['view', { velmo: available('0.2.0') }, on],
      ],
      [['Velmo', '0.2.0']],
    ],
    ['no update, no announcement', [['view', { velmo: { kind: 'not-installed' } }, on]], []],
  ])('%s', (_what, steps, expected) => {
    const notify = vi.fn(async () => ({ ok: true as const, value: null }));
    let notified = new Set<ProductKey>();
    for (const [kind, updates, { notifications }] of steps) {
      if (kind === 'view') notified = new Set();
      announceUpdates(updates, notified, { enabled: notifications, notify });
    }
    expect(notify.mock.calls).toEqual(expected);
  });

  it('stores nothing, and a store still holding an older record of announcements does no harm', () => {
    const store = freshStore();
    store.set('tessary:launcher:announced-updates', { velmo: '0.2.0' });
    const before = store.getString('tessary:launcher:announced-updates');
    const notify = vi.fn(async () => ({ ok: true as const, value: null }));
    announceUpdates({ velmo: available('0.2.0') }, new Set(), {
      enabled: readNotificationsEnabled(store),
      notify,
    });
    expect(notify).toHaveBeenCalledWith('Velmo', '0.2.0');
    expect(store.getString('tessary:launcher:announced-updates')).toBe(before);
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
