import { useCallback, useEffect, useState } from 'react';
import { disableAutostart, enableAutostart, isAutostartEnabled } from '../commands';

// The platform's start-at-login service holds the truth; nothing is stored here.
export async function isLaunchOnLoginEnabled(): Promise<boolean> {
  const answer = await isAutostartEnabled();
  return answer.ok && answer.value;
}

export async function setLaunchOnLogin(enabled: boolean): Promise<boolean> {
  return (await (enabled ? enableAutostart() : disableAutostart())).ok;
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
