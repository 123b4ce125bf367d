import { useCallback, useEffect, useRef, useState } from 'react';
import { openExternalUrl, type InvokeResult } from '../commands';

export interface ExternalLink {
  /** Asks the launcher to open `url` in the browser. */
  follow: (url: string) => Promise<void>;
  /** The last address the launcher did not open, for the user to copy; null otherwise. */
  unopened: string | null;
}

// The launcher opens only addresses it trusts, and the desktop may have no browser: an address it
// did not open is handed back for the page to show, never dropped.
export function useExternalLink(
  open: (url: string) => Promise<InvokeResult<void>> = openExternalUrl,
): ExternalLink {
  const [unopened, setUnopened] = useState<string | null>(null);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  const follow = useCallback(
    async (url: string) => {
      const result = await open(url);
      if (live.current) setUnopened(result.ok ? null : url);
    },
    [open],
  );
  return { follow, unopened };
}
