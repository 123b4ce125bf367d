import { useCallback, useState } from 'react';
import { runUninstaller } from '../commands';

const FAILURE_WORDS = [
  'disk-full',
  'permission',
  'av-quarantine',
  'network',
  'checksum-mismatch',
  'unavailable',
];

// Only a known failure word is peeled off; anything else (a rate-limit refusal among them) is
// shown whole.
export function uninstallFailureText(text: string): string {
  const colon = text.indexOf(':');
  const head = (colon < 0 ? text : text.slice(0, colon)).trim();
  if (colon < 0 || !FAILURE_WORDS.includes(head)) return text;
  return text.slice(colon + 1).trim() || text;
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
