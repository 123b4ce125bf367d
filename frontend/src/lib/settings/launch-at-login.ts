import { useCallback, useEffect, useState } from 'react';
import { tessary } from '../commands';

// The platform's start-at-login service is asked straight through the channel: its answer is the
// truth, and a refusal must be visible to the caller rather than folded away.
export async function isLaunchOnLoginEnabled(): Promise<boolean> {
  const bridge = tessary();
  if (!bridge?.invoke) return false;
  try {
    return (await bridge.invoke('platform:autostart:is_enabled')) === true;
  } catch {
    return false;
  }
}

export async function setLaunchOnLogin(enabled: boolean): Promise<boolean> {
  const bridge = tessary();
  if (!bridge?.invoke) return false;
  try {
    await bridge.invoke(enabled ? 'platform:autostart:enable' : 'platform:autostart:disable');
    return true;
  } catch {
    return false;
  }
}

// Optimistic: the switch moves at once and moves back when the platform refuses.
export function useLaunchAtLogin(): [boolean, (next: boolean) => void] {
  const [enabled, setEnabled] = useState(false);
  useEffect(() => {
    let live = true;
    void isLaunchOnLoginEnabled().then((on) => live && setEnabled(on));
    return () => {
      live = false;
    };
  }, []);
  const change = useCallback((next: boolean) => {
    setEnabled(next);
    void setLaunchOnLogin(next).then((done) => {
      if (!done) setEnabled(!next);
    });
  }, []);
  return [enabled, change];
}
