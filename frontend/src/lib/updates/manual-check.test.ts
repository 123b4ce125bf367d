import { describe, expect, it, vi } from 'vitest';
import type { ProductKey } from '../products';
import type { LatestVersions, LatestVersionsSource } from './latest';
import {
  CHECK_FAILED_TEXT,
  MANUAL_CHECK_START,
  manualCheckStep,
  runManualCheck,
  summarizeManualCheck,
  UP_TO_DATE_TEXT,
  type ManualCheckEvent,
  type ManualCheckState,
  type ManualCheckSummary,
  type UpdateStatusLike,
} from './manual-check';

const none = { kind: 'unknown' } as UpdateStatusLike;

function checkDeps(versions: LatestVersions, source: LatestVersionsSource) {
  return {
    checkAllProducts: vi.fn(async (ids: readonly string[]) =>
      Object.fromEntries(
        ids.map((id) => [id, id === 'orvane.ardel' ? 'installed' : 'not-installed']),
      ),
    ) as never,
    loadLatestVersionsWithSource: vi.fn(async () => ({ versions, source })),
    buildUpdateMap: vi.fn(
      (latest: LatestVersions, installed: Partial<Record<ProductKey, string>>) => {
        const map = { velmo: none, kesta: none, ardel: none, sibbe: none } as Record<
          ProductKey,
          UpdateStatusLike
        >;
        for (const key of Object.keys(map) as ProductKey[]) {
          if (installed[key] === 'installed' && latest[key] && latest[key] !== '0.1.0') {
            map[key] = { kind: 'update-available', latest: latest[key] };
          } else if (installed[key] === 'installed' && latest[key])
            map[key] = { kind: 'up-to-date' };
        }
        return map;
      },
    ),
  };
}

describe('manual update check', () => {
  it.each([
    ['nothing read and nothing cached', {}, 'none', CHECK_FAILED_TEXT],
    ['a manifest read, nothing newer', { ardel: '0.1.0' }, 'manifest', UP_TO_DATE_TEXT],
    ['a manifest read that names no product', {}, 'manifest', UP_TO_DATE_TEXT],
    ['only the cache read', { ardel: '0.1.0' }, 'cache', UP_TO_DATE_TEXT],
  ] as const)('%s says so', async (_case, versions, source, text) => {
    const deps = checkDeps(versions, source);
    const result = await runManualCheck({ ardel: 'beta' }, deps);
    expect(summarizeManualCheck(result)).toEqual({ kind: 'message', text });
  });

  it('lists offered updates in table order with the channels as shown', async () => {
    const deps = checkDeps({ ardel: '0.3.0' }, 'cache');
    const result = await runManualCheck({ ardel: 'beta', velmo: 'stable' }, deps);
    expect(deps.loadLatestVersionsWithSource).toHaveBeenCalledWith({
      ardel: 'beta',
      velmo: 'stable',
    });
    expect(deps.buildUpdateMap.mock.calls[0][1]).toEqual({
      velmo: 'not-installed',
      kesta: 'not-installed',
      ardel: 'installed',
      sibbe: 'not-installed',
    });
    expect(summarizeManualCheck(result)).toEqual({
      kind: 'updates',
      offered: [{ key: 'ardel', name: 'Ardel', latest: '0.3.0' }],
    });
  });
});

describe('manual update check steps', () => {
  const offers: ManualCheckSummary = {
    kind: 'updates',
    offered: [
      { key: 'ardel', name: 'Ardel', latest: '0.3.0' },
      { key: 'kesta', name: 'Kesta', latest: '1.2.0' },
    ],
  };
  const current: ManualCheckSummary = { kind: 'message', text: UP_TO_DATE_TEXT };
  const offered = { ardel: '0.3.0', kesta: '1.2.0' };
  const done = (summary: ManualCheckSummary, versions = {}): ManualCheckState => ({
    check: { phase: 'done', ...summary },
    offered: versions,
  });
  const started: ManualCheckEvent = { type: 'started' };
  const finished = (summary: ManualCheckSummary): ManualCheckEvent => ({
    type: 'finished',
    summary,
  });

  it.each<[string, ManualCheckState, ManualCheckEvent, ManualCheckState]>([
    ['a first check', MANUAL_CHECK_START, started, { check: { phase: 'checking' }, offered: {} }],
    [
      'a check after offers keeps them until it ends',
      done(offers, offered),
      started,
      { check: { phase: 'checking' }, offered },
    ],
    [
      'a check that finds updates',
      { check: { phase: 'checking' }, offered: {} },
      finished(offers),
      done(offers, offered),
    ],
    [
      'a check that finds none drops the last offers',
      { check: { phase: 'checking' }, offered },
      finished(current),
      done(current),
    ],
  ])('%s', (_case, state, event, next) => {
    expect(manualCheckStep(state, event)).toEqual(next);
  });
});
