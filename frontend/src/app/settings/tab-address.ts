import { useCallback } from 'react';
import { useNavigate, useSearchParams } from 'react-router';

export const SETTINGS_TAB_IDS = ['account', 'general', 'ai', 'bridges', 'enterprise'] as const;
export type SettingsTabId = (typeof SETTINGS_TAB_IDS)[number];

export function resolveSettingsTab(value: string | null): SettingsTabId {
  return (SETTINGS_TAB_IDS as readonly string[]).includes(value ?? '')
    ? (value as SettingsTabId)
    : 'account';
}

export function settingsTabAddress(id: SettingsTabId): string {
  return `/settings?tab=${id}`;
}

// The address names the tab, so back, forward and a typed address all select it; switching
// replaces the entry instead of piling up history.
export function useSettingsTab(): [SettingsTabId, (id: SettingsTabId) => void] {
  const [params] = useSearchParams();
  const navigate = useNavigate();
  const select = useCallback(
    (id: SettingsTabId) => navigate(settingsTabAddress(id), { replace: true }),
    [navigate],
  );
  return [resolveSettingsTab(params.get('tab')), select];
}
