import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BridgeRestart, HealthProbe, InvokeResult } from '../commands';
import {
  devBuildStatus,
  isAtTail,
  parseLogLine,
  restartDescription,
  restartTitle,
  useBridgeLogViewer,
  useBridgeRestarts,
  useBridgeRowHealth,
  useDevBuilds,
} from './bridges';

describe('reading a log line', () => {
  it.each([
    ['2024-05-01T10:00:00.123Z ERROR boom', '2024-05-01T10:00:00.123Z', 'ERROR boom', 'error'],
    ['10:00:00 warn: slow', '10:00:00', 'warn: slow', 'warning'],
    ['12:00:00', null, '12:00:00', 'info'],
    ['errors and debug', null, 'errors and debug', 'debug'],
    ['  2024-05-01 10:00:00+0200   fail here', '2024-05-01 10:00:00+0200', 'fail here', 'error'],
    ['2024-05-01T10:00:00-05:30\tinfo: up', '2024-05-01T10:00:00-05:30', 'info: up', 'info'],
    ['Request failed with status', null, 'Request failed with status', 'info'],
    ['[WRN] disk almost full', null, '[WRN] disk almost full', 'warning'],
    ['fail_over started', null, 'fail_over started', 'info'],
    ['CRIT: out of memory', null, 'CRIT: out of memory', 'error'],
    ['<script>alert(1)</script>', null, '<script>alert(1)</script>', 'info'],
  ])('%j', (line, timestamp, body, severity) => {
    expect(parseLogLine(line)).toEqual({ timestamp, body, severity, raw: line });
  });
});

describe('bridges tab texts and signals', () => {
  it('names the product and port in the confirmation', () => {
    expect(restartTitle('Ardel')).toBe("Restart Ardel's Bridge?");
    expect(restartDescription('Ardel', 5101)).toBe(
      "Ardel's Bridge is running. Restarting it briefly interrupts the live engine on :5101.",
    );
  });

  it.each([
    [true, 'not-installed', 'bridge', true],
    [false, 'installed', 'installed', true],
    [false, 'unknown', 'unknown', false],
    [false, 'not-installed', 'none', false],
  ] as const)('reachable %s, %s: %s', (reachable, installation, signal, discovered) => {
    expect(
      devBuildStatus({ key: 'verent', name: 'Verent', bridgePort: 5104 }, reachable, installation),
    ).toMatchObject({ signal, discovered, bridgePort: 5104 });
  });

  it.each([
    [1000, 597, 400, true],
    [1000, 596, 400, false],
    [300, 0, 400, true],
  ])('pinned at height %d, top %d, view %d: %s', (height, top, view, pinned) => {
    expect(isAtTail(height, top, view)).toBe(pinned);
  });
});

function deferred<T>() {
  let resolve: (value: T) => void = () => {};
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe('restarts', () => {
  it('keeps one mark and stores each answer under its row', async () => {
    const answers = new Map<number, ReturnType<typeof deferred<InvokeResult<BridgeRestart>>>>();
    const restart = vi.fn((port: number) => {
      const d = deferred<InvokeResult<BridgeRestart>>();
      answers.set(port, d);
      return d.promise;
    });
    const { result } = renderHook(() => useBridgeRestarts(restart));
    let first: Promise<void> = Promise.resolve();
    let second: Promise<void> = Promise.resolve();
    act(() => {
      first = result.current.restart('ardel');
    });
    expect(result.current.restarting).toBe('ardel');
    act(() => {
      second = result.current.restart('sibbe');
    });
    expect(result.current.restarting).toBe('sibbe');
    await act(async () => {
      answers.get(5101)!.resolve({
        ok: true,
        value: { spawned: true, healthy: true, message: 'Bridge on :5101 restarted and healthy.' },
      });
      await first;
    });
    expect(result.current.restarting).toBeNull();
    await act(async () => {
      answers.get(5102)!.resolve({
        ok: false,
        error: {
          code: 'server',
          message: "TESSARY_BRIDGE_BIN is set to '/nope' but the file does not exist",
        },
      });
      await second;
    });
    expect(result.current.messages).toEqual({
      ardel: 'Bridge on :5101 restarted and healthy.',
      sibbe: "TESSARY_BRIDGE_BIN is set to '/nope' but the file does not exist",
    });
    expect(restart.mock.calls).toEqual([[5101], [5102]]);
  });
});

describe('the log viewer', () => {
  it('opens, moves and closes, dropping answers for a row no longer open', async () => {
    const answers = new Map<number, ReturnType<typeof deferred<InvokeResult<string[]>>>>();
    const tail = vi.fn((port: number) => {
      const d = deferred<InvokeResult<string[]>>();
      answers.set(port, d);
      return d.promise;
    });
    const { result } = renderHook(() => useBridgeLogViewer(tail));
    act(() => result.current.toggle('kesta'));
    expect(result.current).toMatchObject({ openKey: 'kesta', loading: true, lines: [] });
    act(() => result.current.toggle('ardel'));
    await act(async () => answers.get(5100)!.resolve({ ok: true, value: ['kesta line'] }));
    expect(result.current).toMatchObject({ openKey: 'ardel', loading: true, lines: [] });
    await act(async () => answers.get(5101)!.resolve({ ok: true, value: ['a', 'b'] }));
    expect(result.current).toMatchObject({ openKey: 'ardel', loading: false, lines: ['a', 'b'] });
    act(() => result.current.toggle('ardel'));
    expect(result.current).toMatchObject({ openKey: null, lines: [] });
    expect(tail.mock.calls).toEqual([[5100], [5101]]);
  });

  it('shows why a read failed', async () => {
    const tail = vi.fn(async (): Promise<InvokeResult<string[]>> => ({
      ok: false,
      error: {
        code: 'server',
        message: 'Cannot read Bridge log: stream did not contain valid UTF-8',
      },
    }));
    const { result } = renderHook(() => useBridgeLogViewer(tail));
    await act(async () => result.current.toggle('velmo'));
    expect(result.current).toMatchObject({
      openKey: 'velmo',
      loading: false,
      lines: [],
      error: 'Cannot read Bridge log: stream did not contain valid UTF-8',
    });
  });
});

describe('development builds', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('stays empty until the first pass and then polls every five seconds', async () => {
    const probe = vi.fn(async () => ({
      ok: true as const,
      value: { reachable: false, latencyMs: 1 },
    }));
    const installation = vi.fn(async () => 'installed' as const);
    const checks = { probe, installation };
    const { result } = renderHook(() => useDevBuilds(checks));
    expect(result.current).toEqual([]);
    await act(async () => {});
    expect(result.current.map((build) => [build.key, build.signal])).toEqual([
      ['verent', 'installed'],
    ]);
    expect(probe).toHaveBeenCalledWith(5104);
    expect(installation).toHaveBeenCalledWith('orvane.verent');
    await act(async () => vi.advanceTimersByTimeAsync(5000));
    expect(probe).toHaveBeenCalledTimes(2);
  });

  it('reads a refused probe as not reachable', async () => {
    const checks = {
      probe: async () => ({
        ok: false as const,
        error: { code: 'rate_limited' as const, message: 'rate-limited' },
      }),
      installation: async () => 'not-installed' as const,
    };
    const { result } = renderHook(() => useDevBuilds(checks));
    await act(async () => {});
    expect(result.current[0]).toMatchObject({
      signal: 'none',
      bridgeReachable: false,
      discovered: false,
    });
  });
});

describe('bridge row health', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  type ProbeAnswer = InvokeResult<HealthProbe> | 'throw';
  const answer = (reachable: boolean): ProbeAnswer => ({
    ok: true,
    value: { reachable, latencyMs: 1 },
  });
  const refused: ProbeAnswer = {
    ok: false,
    error: { code: 'rate_limited', message: 'rate-limited: max 10 calls/sec' },
  };
  // Ports not in the table do not answer.
  const probeWith = (answers: Record<number, ProbeAnswer>) =>
    vi.fn(async (port: number) => {
      const given = answers[port] ?? answer(false);
      if (given === 'throw') throw new Error('channel gone');
      return given;
    });

  it.each<[string, Record<number, ProbeAnswer>, Record<string, string>]>([
    [
      'only the shared port answering',
      { 5050: answer(true) },
      { velmo: 'unreachable', kesta: 'unreachable', ardel: 'unreachable', sibbe: 'unreachable' },
    ],
    [
      'own ports of Kesta and Sibbe',
      { 5100: answer(true), 5102: answer(true) },
      { velmo: 'unreachable', kesta: 'healthy', ardel: 'unreachable', sibbe: 'healthy' },
    ],
    [
      'a refused and a thrown probe',
      { 5100: refused, 5101: 'throw', 5103: answer(true) },
      { velmo: 'healthy', kesta: 'unreachable', ardel: 'unreachable', sibbe: 'unreachable' },
    ],
    [
      'a reachable that is not exactly true',
      { 5101: { ok: true, value: { reachable: 'yes', latencyMs: 1 } as unknown as HealthProbe } },
      { velmo: 'unreachable', kesta: 'unreachable', ardel: 'unreachable', sibbe: 'unreachable' },
    ],
  ])('%s', async (_case, answers, expected) => {
    const probe = probeWith(answers);
    const { result } = renderHook(() => useBridgeRowHealth(probe));
    expect(result.current).toEqual({
      velmo: 'pending',
      kesta: 'pending',
      ardel: 'pending',
      sibbe: 'pending',
    });
    await act(async () => {});
    expect(result.current).toEqual(expected);
    expect(probe.mock.calls.map(([port]) => port).sort()).toEqual([5100, 5101, 5102, 5103]);
  });

  it('probes each row again every five seconds and drops answers after the tab has gone', async () => {
    let up = false;
    const pending: (() => void)[] = [];
    const probe = vi.fn(
      (port: number) =>
        new Promise<InvokeResult<HealthProbe>>((resolve) =>
          pending.push(() =>
            resolve({ ok: true, value: { reachable: up && port === 5101, latencyMs: 1 } }),
          ),
        ),
    );
    const answerAll = () => act(async () => pending.splice(0).forEach((done) => done()));
    const { result, unmount } = renderHook(() => useBridgeRowHealth(probe));
    await answerAll();
    expect(result.current.ardel).toBe('unreachable');

    up = true;
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(probe).toHaveBeenCalledTimes(8);
    // The map is replaced only when the whole pass is back.
    expect(result.current.ardel).toBe('unreachable');
    await answerAll();
    expect(result.current.ardel).toBe('healthy');

    up = false;
    await act(() => vi.advanceTimersByTimeAsync(5000));
    const seen = result.current;
    unmount();
    await answerAll();
    expect(result.current).toBe(seen);
    await act(() => vi.advanceTimersByTimeAsync(20_000));
    expect(probe).toHaveBeenCalledTimes(12);
  });
});
