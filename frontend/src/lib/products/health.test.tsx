import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HealthProbe, InstallationStatus, InvokeResult } from '../commands';
import { installFakeCore } from '../../test/fake-core';
import {
  countRunningProducts,
  HEALTH_POLL_INTERVAL_MS,
  ProductHealthProvider,
  runningProductKeys,
  useProductHealth,
  type HealthMap,
  type ProductKey,
} from '.';

const reachable = (yes: boolean): InvokeResult<HealthProbe> => ({
  ok: true,
  value: { reachable: yes, latencyMs: 1 },
});
const refused: InvokeResult<HealthProbe> = {
  ok: false,
  error: { code: 'rate_limited', message: 'rate-limited: max 10 calls/sec' },
};

// A probe whose answers come from a table of ports; unlisted ports do not answer.
function probeAnswering(answers: Record<number, InvokeResult<HealthProbe>>) {
  return vi.fn(async (port: number) => answers[port] ?? reachable(false));
}

let seen: HealthMap[] = [];
function Reader({ name = 'a' }: { name?: string }) {
  const health = useProductHealth();
  seen.push(health);
  return <p data-testid={name}>{JSON.stringify(health)}</p>;
}

const latest = () => seen[seen.length - 1];
const flush = () => act(async () => {});

beforeEach(() => {
  vi.useFakeTimers();
  seen = [];
});

afterEach(() => {
  vi.useRealTimers();
});

const INSTALLED: Record<ProductKey, InstallationStatus> = {
  velmo: 'installed',
  kesta: 'installed',
  ardel: 'not-installed',
  sibbe: 'unknown',
};

describe('product health poll', () => {
  it.each([
    ['nothing listening', {}, [], 0],
    ['only the shared port', { 5050: reachable(true) }, ['velmo', 'kesta'], 4],
    ['only port 5101', { 5101: reachable(true) }, [], 1],
    ['port 5103', { 5103: reachable(true) }, ['velmo'], 1],
    [
      'the shared port refused by the rate limit',
      { 5050: refused, 5100: reachable(true) },
      ['kesta'],
      1,
    ],
    ['a probe answering unreachable', { 5050: reachable(false), 5102: reachable(true) }, [], 1],
  ])('%s: running %j, count %i', async (_case, answers, running, count) => {
    const probe = probeAnswering(answers);
    render(
      <ProductHealthProvider probe={probe}>
        <Reader />
      </ProductHealthProvider>,
    );
    await flush();

    expect([...runningProductKeys((key) => INSTALLED[key], latest())]).toEqual(running);
    expect(countRunningProducts(latest())).toBe(count);
  });

  it('starts unreachable, probes the shared port first and then every product port', async () => {
    let releaseShared!: () => void;
    const probe = vi.fn(
      (port: number) =>
        new Promise<InvokeResult<HealthProbe>>((resolve) => {
          if (port === 5050) releaseShared = () => resolve(reachable(false));
          else resolve(reachable(port === 5101));
        }),
    );
    render(
      <ProductHealthProvider probe={probe}>
        <Reader />
      </ProductHealthProvider>,
    );
    await flush();
    expect(probe.mock.calls).toEqual([[5050]]);
    expect(latest()).toEqual({
      velmo: 'unreachable',
      kesta: 'unreachable',
      ardel: 'unreachable',
      sibbe: 'unreachable',
    });

    releaseShared();
    await flush();

    expect(probe.mock.calls).toEqual([[5050], [5103], [5100], [5101], [5102]]);
    expect(latest().ardel).toBe('healthy');
  });

  it('polls every five seconds for all readers at once, and stops at unmount', async () => {
    const probe = probeAnswering({});
    const view = render(
      <ProductHealthProvider probe={probe}>
        <Reader name="a" />
        <Reader name="b" />
      </ProductHealthProvider>,
    );
    await flush();
    expect(probe).toHaveBeenCalledTimes(5);

    await act(async () => vi.advanceTimersByTime(HEALTH_POLL_INTERVAL_MS - 1));
    expect(probe).toHaveBeenCalledTimes(5);
    await act(async () => vi.advanceTimersByTime(1));
    expect(probe).toHaveBeenCalledTimes(10);

    view.unmount();
    await act(async () => vi.advanceTimersByTime(3 * HEALTH_POLL_INTERVAL_MS));
    expect(probe).toHaveBeenCalledTimes(10);
  });

  it('skips a tick while the previous poll still waits, and drops an answer after unmount', async () => {
    let release!: () => void;
    const probe = vi.fn(
      () =>
        new Promise<InvokeResult<HealthProbe>>(
          (resolve) => (release = () => resolve(reachable(true))),
        ),
    );
    const view = render(
      <ProductHealthProvider probe={probe}>
        <Reader />
      </ProductHealthProvider>,
    );
    await act(async () => vi.advanceTimersByTime(2 * HEALTH_POLL_INTERVAL_MS));
    expect(probe).toHaveBeenCalledTimes(1);

    const before = seen.length;
    view.unmount();
    release();
    await flush();
    expect(seen.length).toBe(before);
  });

  it('goes through the launcher command by default', async () => {
    const core = installFakeCore();
    core.invoke.mockImplementation(async (_command, args) => ({
      reachable: args?.port === 5050,
      latencyMs: 2,
    }));
    render(
      <ProductHealthProvider>
        <Reader />
      </ProductHealthProvider>,
    );
    await flush();

    expect(core.invoke).toHaveBeenCalledWith('tessary_health_probe', { port: 5050 });
    expect(countRunningProducts(latest())).toBe(4);
  });

  it('reads every product unreachable outside a provider', () => {
    render(<Reader />);
    expect(countRunningProducts(latest())).toBe(0);
  });
});
