import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { installFakeCore } from '../../test/fake-core';
import { useLaunchAtLogin } from './launch-at-login';

describe('launch at login', () => {
  it.each([
    ['accepted', true, true],
    ['refused', false, false],
  ])('a change the platform %s leaves the switch %s', async (_what, accepts, final) => {
    const core = installFakeCore();
    let release!: () => void;
    core.invoke.mockImplementation(async (command) => {
      if (command === 'platform:autostart:is_enabled') return false;
      await new Promise<void>((resolve) => (release = resolve));
      if (!accepts) throw new Error('no autostart folder');
      return null;
    });
    const { result } = renderHook(() => useLaunchAtLogin());
    await waitFor(() => expect(core.invoke).toHaveBeenCalledTimes(1));
    act(() => result.current[1](true));
    expect(result.current[0]).toBe(true);
    expect(core.invoke).toHaveBeenLastCalledWith('platform:autostart:enable');
    await act(async () => release());
    expect(result.current[0]).toBe(final);
  });

  it('starts off without a command channel and flips back on a change', async () => {
    const { result } = renderHook(() => useLaunchAtLogin());
    expect(result.current[0]).toBe(false);
    await act(async () => result.current[1](true));
    expect(result.current[0]).toBe(false);
  });
});
