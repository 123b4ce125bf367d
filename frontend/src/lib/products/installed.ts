import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { PRODUCTS, type ProductKey } from './catalog';
import { checkAllProducts, type InstallationStatus } from './status';

export type InstallationMap = Partial<Record<ProductKey, InstallationStatus>>;

export interface InstalledProducts {
  // Each product's state, "unknown" where the check could not tell; null until the first answer.
  statuses: InstallationMap | null;
  // The installed products' keys, in table order.
  installed: readonly ProductKey[];
  // Reads every product's state again (after an install, an update or an uninstall).
  reload: () => void;
}

export function installedKeys(statuses: InstallationMap | null): ProductKey[] {
  return PRODUCTS.filter((row) => statuses?.[row.key] === 'installed').map((row) => row.key);
}

// Every product's installed state, read at mount and on `reload`. Reloads can answer out of
// order: only the one asked last is shown, and nothing after the view has gone.
export function useInstalledProducts(): InstalledProducts {
  const [statuses, setStatuses] = useState<InstallationMap | null>(null);
  const mounted = useRef(true);
  const lastAsked = useRef(0);
  const reload = useCallback(() => {
    const asked = (lastAsked.current += 1);
    void checkAllProducts(PRODUCTS.map((row) => row.bundleId)).then((byBundle) => {
      if (!mounted.current || asked !== lastAsked.current) return;
      setStatuses(
        Object.fromEntries(PRODUCTS.map((row) => [row.key, byBundle[row.bundleId] ?? 'unknown'])),
      );
    });
  }, []);
  useEffect(() => {
    mounted.current = true;
    reload();
    return () => {
      mounted.current = false;
    };
  }, [reload]);
  const installed = useMemo(() => installedKeys(statuses), [statuses]);
  return { statuses, installed, reload };
}
