import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { useBridgeCall, type BridgeResult } from '../bridge-client';
import { useAISettings, type AISettingsState } from '.';
import { asClient, effectiveSettings, fakeAISettingsClient } from '../../test/ai-settings';

const CONFLICT = {
  ok: false,
  error: { code: 'SETTINGS_REVISION_CONFLICT', message: 'Settings changed on this device.' },
};

async function mounted(fake = fakeAISettingsClient()) {
  const client = asClient(fake);
  const hook = renderHook(() => useAISettings(client));
  await waitFor(() => expect(hook.result.current.loading).toBe(false));
  return hook;
}

describe('loading one bridge call', () => {
  it('keeps only the newest answer and the last data on failure', async () => {
    const answers: ((value: BridgeResult<string>) => void)[] = [];
    const call = vi.fn(() => new Promise<BridgeResult<string>>((resolve) => answers.push(resolve)));
    const { result } = renderHook(() => useBridgeCall(call));
    expect(result.current).toMatchObject({ loading: true, data: undefined, error: undefined });
    await act(async () => answers[0]({ ok: true, value: 'first' }));
    expect(result.current).toMatchObject({ loading: false, data: 'first' });

    let second: Promise<void> = Promise.resolve();
    let third: Promise<void> = Promise.resolve();
    act(() => {
      second = result.current.refetch();
      third = result.current.refetch();
    });
    await act(async () => {
      answers[2]({ ok: false, error: undefined });
      await third;
    });
    expect(result.current).toMatchObject({
      loading: false,
      data: 'first',
      error: { code: 'UNKNOWN_ERROR', message: 'Bridge request failed' },
    });
    await act(async () => {
      answers[1]({ ok: true, value: 'late' });
      await second;
    });
    expect(result.current.data).toBe('first');
  });

  it('reads a call that throws as an unexpected error', async () => {
    const call = () => Promise.reject(new Error('boom'));
    const { result } = renderHook(() => useBridgeCall(call));
    await waitFor(() => expect(result.current.loading).toBe(false));
    expect(result.current.error).toEqual({
      code: 'UNEXPECTED_ERROR',
      message: 'Bridge request failed unexpectedly',
    });
  });

  it('loads once per call identity', async () => {
    const call = vi.fn(async () => ({ ok: true as const, value: 1 }));
    const { rerender } = renderHook(() => useBridgeCall(call));
    rerender();
    rerender();
    await waitFor(() => expect(call).toHaveBeenCalledTimes(1));
  });
});

describe('the settings state hook', () => {
  it('shows the network message and no settings when the bridge is away', async () => {
    const fake = fakeAISettingsClient();
    fake.getEffective.mockResolvedValue({
      ok: false,
      error: { code: 'NETWORK_ERROR', message: "Can't reach the Bridge" },
    } as never);
    const { result } = await mounted(fake);
    expect(result.current.settings).toBeUndefined();
    expect(result.current.error).toBe("Can't reach the Bridge");
  });

  type Op = (state: AISettingsState) => Promise<{ success: boolean; message: string }>;
  it('reads a success without settings as an unexpected answer, and keeps loaded ones', async () => {
    const fake = fakeAISettingsClient();
    fake.getEffective.mockResolvedValueOnce({ ok: true, value: undefined } as never);
    const { result } = await mounted(fake);
    const unexpected =
      'The Bridge returned an unexpected response (a success without any settings)';
    expect(result.current.settings).toBeUndefined();
    expect(result.current.error).toBe(unexpected);

    await act(() => result.current.refresh());
    expect(result.current.settings).toEqual(effectiveSettings());
    fake.getEffective.mockResolvedValueOnce({ ok: true, value: undefined } as never);
    await act(() => result.current.refresh());
    expect(result.current.settings).toEqual(effectiveSettings());
    expect(result.current.error).toBe(unexpected);
  });

  it.each<[string, Op, keyof ReturnType<typeof fakeAISettingsClient>, unknown[], string]>([
    [
      'configureProvider',
      (s) => s.configureProvider({ provider: 'openai', apiKey: 'k' }),
      'configureProvider',
      [{ provider: 'openai', apiKey: 'k', expectedRevision: 'r1' }],
      'Provider updated.',
    ],
    [
      'removeCredential',
      (s) => s.removeCredential('openai'),
      'removeCredential',
      ['openai', 'r1'],
      'Credential removed.',
    ],
    [
      'testConnection',
      (s) => s.testConnection('openai'),
      'testConnection',
      ['openai'],
      'Connection is ready.',
    ],
    [
      'testCapability',
      (s) => s.testCapability('openrouter'),
      'testCapability',
      ['openrouter', 'r1'],
      'Capability evidence updated.',
    ],
    [
      'revealTarget',
      (s) => s.revealTarget('azure'),
      'revealTarget',
      ['azure'],
      'Private target revealed for editing.',
    ],
    [
      'setAutonomy',
      (s) => s.setAutonomy('advisory'),
      'setAutonomy',
      ['advisory', 'r1'],
      'Maximum autonomy updated.',
    ],
    [
      'setCapabilityOverride',
      (s) => s.setCapabilityOverride(true),
      'setCapabilityOverride',
      [true, 'r1'],
      'Capability override updated.',
    ],
    [
      'setOperations',
      (s) =>
        s.setOperations({
          maxSteps: 3,
          maxWallClockSeconds: 30,
          maxConcurrentBackground: 0,
          retentionDays: 7,
          maxThreads: 0,
        }),
      'setOperations',
      [
        {
          maxSteps: 3,
          maxWallClockSeconds: 30,
          maxConcurrentBackground: 0,
          retentionDays: 7,
          maxThreads: 0,
        },
        'r1',
      ],
      'Operations policy updated.',
    ],
    ['stopAllRuns', (s) => s.stopAllRuns(), 'stopAllRuns', [], '2 background runs stopped.'],
  ])(
    '%s sends the loaded revision and answers its message',
    async (_name, op, method, args, message) => {
      const fake = fakeAISettingsClient();
      const { result } = await mounted(fake);
      const answer = await op(result.current);
      expect(fake[method]).toHaveBeenCalledWith(...args);
      expect(answer).toMatchObject({ success: true, message });
    },
  );

  it('hands on the revealed endpoint', async () => {
    const { result } = await mounted();
    expect(await result.current.revealTarget('azure')).toEqual({
      success: true,
      message: 'Private target revealed for editing.',
      value: 'https://gpu.internal:8443/v1',
    });
  });

  it.each([
    [{ stoppedRuns: 1 }, '1 background run stopped.'],
    [{}, '0 background runs stopped.'],
    [undefined, '0 background runs stopped.'],
  ])('stop-all with %j says %s', async (data, message) => {
    const fake = fakeAISettingsClient();
    fake.stopAllRuns.mockResolvedValue({ ok: true, value: data } as never);
    const { result } = await mounted(fake);
    expect((await result.current.stopAllRuns()).message).toBe(message);
  });

  it('sends no revision to configure and an empty one elsewhere before settings load', async () => {
    const fake = fakeAISettingsClient();
    fake.getEffective.mockResolvedValue({
      ok: false,
      error: { code: 'X', message: 'm' },
    } as never);
    const { result } = await mounted(fake);
    await result.current.configureProvider({ provider: 'local' });
    await result.current.setAutonomy('advisory');
    expect(fake.configureProvider).toHaveBeenCalledWith({ provider: 'local' });
    expect(fake.setAutonomy).toHaveBeenCalledWith('advisory', '');
  });

  it.each<[string, Op, keyof ReturnType<typeof fakeAISettingsClient>]>([
    ['setAutonomy', (s) => s.setAutonomy('advisory'), 'setAutonomy'],
    ['configureProvider', (s) => s.configureProvider({ provider: 'local' }), 'configureProvider'],
    ['removeCredential', (s) => s.removeCredential('openai'), 'removeCredential'],
    [
      'setOperations',
      (s) =>
        s.setOperations({
          maxSteps: 1,
          maxWallClockSeconds: 30,
          maxConcurrentBackground: 0,
          retentionDays: 0,
          maxThreads: 0,
        }),
      'setOperations',
    ],
  ])('a conflict on %s reloads before answering the bridge message', async (_name, op, method) => {
    const fake = fakeAISettingsClient();
    const { result } = await mounted(fake);
    fake[method].mockResolvedValue(CONFLICT as never);
    const fresh = effectiveSettings({ revision: 'r2' });
    fake.getEffective.mockResolvedValue({ ok: true, value: fresh } as never);
    let answer: { success: boolean; message: string } | undefined;
    await act(async () => {
      answer = await op(result.current);
    });
    expect(fake.getEffective).toHaveBeenCalledTimes(2);
    expect(result.current.settings?.revision).toBe('r2');
    expect(answer).toEqual({ success: false, message: 'Settings changed on this device.' });
  });

  it('does not reload after a failed connection test, and falls back to its own text', async () => {
    const fake = fakeAISettingsClient();
    const { result } = await mounted(fake);
    fake.testConnection.mockResolvedValue({ ok: false, error: undefined } as never);
    expect(await result.current.testConnection('openai')).toEqual({
      success: false,
      message: 'The Bridge refused this settings change.',
    });
    fake.revealTarget.mockResolvedValue({ ok: false, error: undefined } as never);
    expect((await result.current.revealTarget('azure')).message).toBe(
      'The Bridge refused to reveal this target.',
    );
    expect(fake.getEffective).toHaveBeenCalledTimes(1);
  });

  it.each([
    [
      { ok: true, value: { items: [1] } },
      {
        result: { success: true, message: 'Redacted support bundle prepared.' },
        bundle: { items: [1] },
      },
    ],
    [
      { ok: true, value: undefined },
      { result: { success: false, message: 'The support bundle could not be prepared.' } },
    ],
    [
      { ok: false, error: { code: 'E', message: 'Disk full' } },
      { result: { success: false, message: 'Disk full' } },
    ],
  ])('support bundle %j', async (reply, expected) => {
    const fake = fakeAISettingsClient();
    fake.exportSupportBundle.mockResolvedValue(reply as never);
    const { result } = await mounted(fake);
    expect(await result.current.exportSupportBundle()).toEqual(expected);
  });
});
