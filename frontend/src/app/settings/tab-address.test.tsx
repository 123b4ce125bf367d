import { act, renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';
import { BrowserRouter } from 'react-router';
import { describe, expect, it } from 'vitest';
import { resolveSettingsTab, useSettingsTab } from './tab-address';

describe('settings tab in the address', () => {
  it.each([
    [null, 'account'],
    ['', 'account'],
    ['billing', 'account'],
    ['General', 'account'],
    ['general', 'general'],
    ['ai', 'ai'],
    ['bridges', 'bridges'],
    ['enterprise', 'enterprise'],
  ])('tab=%j selects %s', (value, expected) => {
    expect(resolveSettingsTab(value)).toBe(expected);
  });

  it('replaces the address instead of adding a history entry', () => {
    window.history.replaceState(null, '', '/settings');
    const before = window.history.length;
    const { result } = renderHook(() => useSettingsTab(), {
      wrapper: ({ children }: { children: ReactNode }) => <BrowserRouter>{children}</BrowserRouter>,
    });
    expect(result.current[0]).toBe('account');
    act(() => result.current[1]('general'));
    expect(window.location.pathname + window.location.search).toBe('/settings?tab=general');
    expect(window.history.length).toBe(before);
    expect(result.current[0]).toBe('general');
  });
});
