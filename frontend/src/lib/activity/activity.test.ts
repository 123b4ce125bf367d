import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { notOurPortMessage, type BridgeResult, type BridgeSender } from '../bridge-client';
import { errorOf } from '../../test/results';
import {
  createJourneyClient,
  createRunSupervisionClient,
  describeRunState,
  formatRunTime,
  handoffState,
  inferJourneyProgress,
  loadRuns,
  lookupJourneys,
  offlineNote,
  productSchemeFor,
  reachableProducts,
  runsHeader,
  runStartedLine,
  runUrl,
  segmentUrl,
  useJourneys,
  useRunStopper,
  useRunsView,
  type AgentRun,
  type AgentRunList,
  type Journey,
  type JourneyClient,
  type RunSupervisionClient,
} from '.';

function run(fields: Partial<AgentRun>): AgentRun {
  return {
    runId: 'r',
    product: 'ardel',
    state: 'success',
    startedAt: '2024-05-01T10:00:00Z',
    stepCount: 1,
    terminalMetered: false,
    ...fields,
  };
}

function journey(fields: Partial<Journey> = {}): Journey {
  return {
    id: 'j1',
    journeyId: 'ardel-to-sibbe',
    title: 'Failure to patients',
    version: 1,
    summary: 'From a failure to a synthetic cohort',
    segments: [
      { product: 'ardel', playbookId: 'p1', playbookTitle: 'Find the failure' },
      { product: 'Sibbe', playbookId: 'p2', playbookTitle: 'Build a cohort' },
    ],
    handoffs: [
      {
        fromProduct: 'ardel',
        toProduct: 'sibbe',
        artifactKind: 'failure report',
        deeplinkTemplate: 'tessary-sibbe://import',
      },
    ],
    ...fields,
  };
}

describe('run display', () => {
  it.each([
    ['2024-05-01T10:00:00Z', '2024-05-01 10:00 UTC'],
    ['2024-05-01T10:00:00+00:00', '2024-05-01 10:00 UTC'],
    ['2024-05-01T10:00:00-00:00', '2024-05-01 10:00 UTC'],
    ['2024-05-01T10:00:00.123', '2024-05-01 10:00 UTC'],
    ['2024-05-01T10:00', '2024-05-01 10:00 UTC'],
    ['2024-05-01T10:00:00+02:00', '2024-05-01 08:00 UTC'],
    ['2024-05-01T01:30:00.5+0530', '2024-04-30 20:00 UTC'],
    ['2024-12-31T22:15:00-03:00', '2025-01-01 01:15 UTC'],
    ['2024-05-01 10:00:00', '2024-05-01 10:00:00'],
    ['yesterday', 'yesterday'],
  ])('formats %s as %s', (value, shown) => {
    expect(formatRunTime(value)).toBe(shown);
  });

  it.each([
    ['Running', 'Running', 'info', false],
    [' Review_Required ', 'Review required', 'warning', true],
    ['max-iterations', 'Max iterations', 'warning', true],
    ['VERIFICATION FAILED', 'Verification failed', 'danger', true],
    ['canceled', 'Cancelled', 'neutral', true],
    ['paused', 'Paused', 'warning', false],
    ['queued', 'queued', 'neutral', true],
  ])('state %s shows %s', (state, label, variant, terminal) => {
    expect(describeRunState(state)).toMatchObject({ label, variant, terminal });
  });

  it('opens runs only through allowed schemes', () => {
    expect(productSchemeFor('verent')).toBe('tessary-verent');
    expect(() => productSchemeFor('evil')).toThrow('Non-allowlisted product scheme: tessary-evil');
    expect(runUrl({ product: 'kesta', runId: 'a/b c' })).toBe('tessary-kesta://runs/a%2Fb%20c');
  });

  it.each([
    [run({ stepCount: 1 }), 'Started 2024-05-01 10:00 UTC · 1 step'],
    [
      run({ stepCount: 3, completedAt: '2024-05-01T11:30:00+01:00' }),
      'Started 2024-05-01 10:00 UTC · 3 steps · ended 2024-05-01 10:30 UTC',
    ],
  ])('started line', (value, line) => {
    expect(runStartedLine(value)).toBe(line);
  });

  it.each([
    [1, null, '1 run across your products'],
    [2, 25, '2 runs across your products · last 25 per product'],
  ])('header for %d runs with limit %s', (count, limit, header) => {
    expect(runsHeader(count, limit)).toBe(header);
  });

  it.each([
    ['not-installed', 'up-to-date', 'not-installed'],
    ['installed', 'not-installed', 'not-installed'],
    ['installed', 'update-available', 'update-available'],
    ['installed', 'up-to-date', 'ready'],
    ['unknown', 'up-to-date', 'unknown'],
    [undefined, undefined, 'unknown'],
  ] as const)('handoff state of %s / %s', (installation, kind, state) => {
    expect(handoffState(installation, kind)).toBe(state);
  });
});

// The core played by the test: every request answered by a bridge with `body` and status 200.
function answering(body: unknown): BridgeSender {
  return async () => ({
    ok: true,
    value: { outcome: 'answered', status: 200, body: JSON.stringify(body) },
  });
}

describe('the run and journey clients', () => {
  const base = async () => 'http://localhost:5101';

  it('normalises runs and keeps unknown fields', async () => {
    const list = {
      runs: [
        {
          runId: 'a',
          product: 'x',
          state: 'running',
          startedAt: 's',
          stepCount: 0,
          completedAt: null,
          pauseReason: null,
          terminalMetered: null,
          lane: 'api',
        },
      ],
      retentionLimit: 20,
    };
    const answer = await createRunSupervisionClient({
      resolveBridgeBase: base,
      sender: answering({ success: true, data: list }),
    }).listRuns();
    expect(answer).toEqual({
      ok: true,
      value: {
        runs: [
          {
            runId: 'a',
            product: 'x',
            state: 'running',
            startedAt: 's',
            stepCount: 0,
            terminalMetered: false,
            lane: 'api',
          },
        ],
        retentionLimit: 20,
      },
    });
  });

  it.each([
    [
      'a negative step count',
      {
        runs: [{ runId: 'a', product: 'x', state: 's', startedAt: 't', stepCount: -1 }],
        retentionLimit: 1,
      },
    ],
    [
      'an empty run id',
      {
        runs: [{ runId: '', product: 'x', state: 's', startedAt: 't', stepCount: 1 }],
        retentionLimit: 1,
      },
    ],
    ['a fractional limit', { runs: [], retentionLimit: 1.5 }],
  ])('refuses a list with %s', async (_name, data) => {
    const answer = await createRunSupervisionClient({
      resolveBridgeBase: base,
      sender: answering({ success: true, data }),
    }).listRuns();
    expect(errorOf(answer)?.code).toBe('MALFORMED_RESPONSE');
  });

  it('stops a run by POST without body or headers, bounded by its time-out', async () => {
    const sender = vi.fn(
      answering({ success: true, data: run({ runId: 'r 1', state: 'cancelled' }) }),
    );
    await createRunSupervisionClient({ resolveBridgeBase: base, sender }).stopRun('r 1');
    await createJourneyClient({ resolveBridgeBase: base, sender, timeoutMs: 900 }).listJourneys();
    expect(sender.mock.calls).toEqual([
      [
        {
          url: 'http://localhost:5101/api/ai/agent-runs/r%201/stop',
          method: 'POST',
          headers: {},
          timeoutMs: 4000,
        },
      ],
      [
        {
          url: 'http://localhost:5101/api/ai/journeys',
          method: 'GET',
          headers: {},
          timeoutMs: 900,
        },
      ],
    ]);
  });

  it.each([
    ['another account holds the port', { outcome: 'not-ours' }, notOurPortMessage(5101)],
    [
      'the bridge is silent past the limit',
      { outcome: 'timed-out' },
      'The Bridge did not answer within 4 seconds.',
    ],
  ] as const)('answers a network error when %s', async (_name, delivery, message) => {
    const answer = await createRunSupervisionClient({
      resolveBridgeBase: base,
      sender: async () => ({ ok: true, value: delivery }),
    }).listRuns();
    expect(answer).toEqual({ ok: false, error: { code: 'NETWORK_ERROR', message } });
  });

  it.each([
    ['no segments', { segments: [] }],
    ['version 0', { version: 0 }],
    [
      'a handoff without template',
      { handoffs: [{ fromProduct: 'a', toProduct: 'b', artifactKind: 'k', deeplinkTemplate: '' }] },
    ],
  ])('refuses journeys with %s', async (_name, fields) => {
    const answer = await createJourneyClient({
      resolveBridgeBase: base,
      sender: answering({ success: true, data: { journeys: [journey(fields)] } }),
    }).listJourneys();
    expect(errorOf(answer)?.code).toBe('MALFORMED_RESPONSE');
  });
});

type RunsAnswer = BridgeResult<AgentRunList> | Error;

function runClients(answers: Partial<Record<number, RunsAnswer>>) {
  const calls: number[] = [];
  const clientFor = (port: number): RunSupervisionClient => ({
    listRuns: async () => {
      calls.push(port);
      const answer = answers[port] ?? { ok: false, error: undefined };
      if (answer instanceof Error) throw answer;
      return answer;
    },
    stopRun: vi.fn(async () => ({ ok: true as const, value: undefined })),
  });
  return { calls, clientFor };
}

describe('loading runs', () => {
  it('merges reachable bridges newest first and marks the rest offline', async () => {
    const { calls, clientFor } = runClients({
      5101: {
        ok: true,
        value: {
          runs: [
            run({ runId: 'a1', product: 'zzz', startedAt: '2024-05-01T09:00:00Z' }),
            run({ runId: 'a2', startedAt: '2024-05-01T11:00:00Z' }),
          ],
          retentionLimit: 50,
        },
      },
      5102: {
        ok: true,
        value: {
          runs: [run({ runId: 's1', product: 'sibbe', startedAt: '2024-05-01T10:00:00Z' })],
          retentionLimit: 10,
        },
      },
      5100: new Error('thrown'),
    });
    const view = await loadRuns(['kesta', 'ardel', 'sibbe'], clientFor);
    expect(calls.sort()).toEqual([5100, 5101, 5102]);
    expect(view.runs.map((r) => [r.runId, r.product])).toEqual([
      ['a2', 'ardel'],
      ['s1', 'sibbe'],
      ['a1', 'ardel'],
    ]);
    expect(view.statusByProduct).toEqual({
      velmo: 'offline',
      kesta: 'offline',
      ardel: 'online',
      sibbe: 'online',
    });
    expect(view.retentionLimit).toBe(50);
    expect(view.refusals).toEqual({});
    expect(offlineNote(view.statusByProduct)).toBe('Offline: Velmo, Kesta');
  });

  it("shows none of a stranger's runs, and says whose port it is", async () => {
    const { clientFor } = runClients({
      5101: { ok: false, error: { code: 'NETWORK_ERROR', message: notOurPortMessage(5101) } },
      // Another port's refusal text is no refusal of this one.
      5102: { ok: false, error: { code: 'NETWORK_ERROR', message: notOurPortMessage(5000) } },
    });
    const view = await loadRuns(['ardel', 'sibbe'], clientFor);
    expect(view.runs).toEqual([]);
    expect(view.statusByProduct).toMatchObject({ ardel: 'offline', sibbe: 'offline' });
    expect(view.refusals).toEqual({
      ardel: 'The service on port 5101 does not belong to your account.',
    });
  });

  it('compares reachable sets by health, in table order', () => {
    expect(
      reachableProducts({
        velmo: 'unreachable',
        kesta: 'healthy',
        ardel: 'healthy',
        sibbe: 'unreachable',
      }),
    ).toEqual(['kesta', 'ardel']);
  });
});

describe('journey progress', () => {
  it.each([
    ['nothing run yet', [], ['not-started', 'not-started'], 0, true],
    [
      'first done, second running after it',
      [
        run({ product: 'ardel', completedAt: '2024-05-01T10:30:00Z' }),
        run({ product: 'sibbe', state: 'running', startedAt: '2024-05-01T11:00:00Z' }),
      ],
      ['completed', 'running'],
      1,
      false,
    ],
    [
      'second run began before the first ended',
      [
        run({ product: 'ardel', completedAt: '2024-05-01T10:30:00Z' }),
        run({ product: 'sibbe', startedAt: '2024-05-01T10:10:00Z' }),
      ],
      ['completed', 'not-started'],
      1,
      false,
    ],
    [
      'first awaiting review blocks the rest',
      [
        run({ product: 'ardel', state: 'Review_Required' }),
        run({ product: 'sibbe', startedAt: '2024-05-02T00:00:00Z' }),
      ],
      ['review-required', 'not-started'],
      0,
      false,
    ],
    [
      'both done',
      [run({ product: 'ardel' }), run({ product: 'sibbe', startedAt: '2024-05-02T00:00:00Z' })],
      ['completed', 'completed'],
      null,
      false,
    ],
  ])('%s', (_name, runs, segments, next, notBegun) => {
    expect(inferJourneyProgress(journey(), runs)).toEqual({
      segments,
      nextPending: next,
      notBegun,
    });
  });

  it.each([
    ['tessary-sibbe://import', 'tessary-sibbe://import'],
    ['tessary-sibbe://import/{artifactId}', 'tessary-sibbe://'],
    ['tessary-ardel://import', 'tessary-sibbe://'],
    ['https://evil.example/x', 'tessary-sibbe://'],
  ])('a handoff template %s opens %s', (template, url) => {
    const j = journey({
      handoffs: [
        {
          fromProduct: 'ardel',
          toProduct: 'sibbe',
          artifactKind: 'report',
          deeplinkTemplate: template,
        },
      ],
    });
    expect(segmentUrl(j, 0)).toBe('tessary-ardel://');
    expect(segmentUrl(j, 1)).toBe(url);
  });

  it('takes journeys from the first reachable bridge that answers', async () => {
    const asked: number[] = [];
    const clientFor = (port: number): JourneyClient => ({
      listJourneys: async () => {
        asked.push(port);
        return port === 5101
          ? { ok: true, value: { journeys: [journey()] } }
          : { ok: false, error: undefined };
      },
    });
    expect(await lookupJourneys(['velmo', 'ardel', 'sibbe'], clientFor)).toHaveLength(1);
    expect(asked).toEqual([5103, 5101]);
    expect(await lookupJourneys([], clientFor)).toBeNull();
  });
});

describe('the activity hooks', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('polls runs every six seconds and restarts only when the reachable set changes', async () => {
    const { calls, clientFor } = runClients({
      5101: { ok: true, value: { runs: [run({})], retentionLimit: 5 } },
    });
    const { result, rerender } = renderHook(({ reachable }) => useRunsView(reachable, clientFor), {
      initialProps: { reachable: [] as ('ardel' | 'sibbe')[] },
    });
    await act(async () => {});
    expect(result.current.loading).toBe(false);
    expect(calls).toEqual([]);

    rerender({ reachable: ['ardel'] });
    await act(async () => {});
    expect(calls).toEqual([5101]);
    expect(result.current.runs).toHaveLength(1);

    rerender({ reachable: ['ardel'] });
    await act(async () => {});
    expect(calls).toEqual([5101]);

    await act(async () => vi.advanceTimersByTimeAsync(6000));
    expect(calls).toEqual([5101, 5101]);
  });

  it('keeps journeys loading until the first health poll, then reads unavailable', async () => {
    const clientFor = (): JourneyClient => ({
      listJourneys: async () => ({ ok: false, error: undefined }),
    });
    const { result, rerender } = renderHook(({ polled }) => useJourneys([], polled, clientFor), {
      initialProps: { polled: false },
    });
    await act(async () => {});
    expect(result.current).toEqual({ journeys: null, loading: true });
    rerender({ polled: true });
    await act(async () => {});
    expect(result.current).toEqual({ journeys: null, loading: false });
  });

  it('marks the run being stopped and clears the mark whatever the outcome', async () => {
    let finish: () => void = () => {};
    const stopRun = vi.fn(
      () =>
        new Promise<BridgeResult<AgentRun>>((resolve) => {
          finish = () => resolve({ ok: false, error: { code: 'NETWORK_ERROR', message: 'x' } });
        }),
    );
    const clientFor = (): RunSupervisionClient => ({ listRuns: vi.fn(), stopRun });
    const { result } = renderHook(() => useRunStopper(clientFor));
    let stopping: Promise<void> = Promise.resolve();
    act(() => {
      stopping = result.current.stop(run({ runId: 'r9', product: 'sibbe' }));
    });
    expect(result.current.stopping).toBe('r9');
    await act(async () => {
      finish();
      await stopping;
    });
    expect(stopRun).toHaveBeenCalledWith('r9');
    expect(result.current.stopping).toBeNull();
  });
});
