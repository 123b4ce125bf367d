import { useCallback, useState } from 'react';
import { runUninstaller } from '../commands';
import { classifyFailure } from '../install';

// The install failure words apply here too: only a known word is peeled off; anything else (a
// rate-limit refusal among them) is shown whole.
export function uninstallFailureText(text: string): string {
  return classifyFailure(text).message;
}

export interface UninstallState {
  busy: boolean;
  error: string | null;
  uninstall: (bundleId: string) => Promise<boolean>;
  reset: () => void;
}

export function useUninstall(): UninstallState {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const uninstall = useCallback(async (bundleId: string) => {
    setBusy(true);
    setError(null);
    const result = await runUninstaller(bundleId);
    setBusy(false);
    if (!result.ok) setError(uninstallFailureText(result.error.message));
    return result.ok;
  }, []);
  const reset = useCallback(() => {
    setBusy(false);
    setError(null);
  }, []);
  return { busy, error, uninstall, reset };
}
