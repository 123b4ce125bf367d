import { createContext, useCallback, useContext, useEffect, useMemo, useState } from 'react';
import type { ReactNode } from 'react';
import type { CoachAnchorSlot } from './tour';

export interface CoachAnchors {
  anchors: Partial<Record<CoachAnchorSlot, HTMLElement>>;
  gridReady: boolean;
  setAnchor: (slot: CoachAnchorSlot, element: HTMLElement | null) => void;
  setGridReady: (ready: boolean) => void;
}

const NO_ANCHORS: CoachAnchors = {
  anchors: {},
  gridReady: false,
  setAnchor: () => {},
  setGridReady: () => {},
};

const CoachAnchorContext = createContext<CoachAnchors>(NO_ANCHORS);

export function CoachAnchorProvider({ children }: { children: ReactNode }) {
  const [anchors, setAnchors] = useState<CoachAnchors['anchors']>({});
  const [gridReady, setGridReady] = useState(false);
  const setAnchor = useCallback((slot: CoachAnchorSlot, element: HTMLElement | null) => {
    setAnchors((current) => {
      if ((current[slot] ?? null) === element) return current;
      const next = { ...current };
      if (element) next[slot] = element;
      else delete next[slot];
      return next;
    });
  }, []);
  const value = useMemo(
    () => ({ anchors, gridReady, setAnchor, setGridReady }),
    [anchors, gridReady, setAnchor],
  );
  return <CoachAnchorContext.Provider value={value}>{children}</CoachAnchorContext.Provider>;
}

export function useCoachAnchors(): CoachAnchors {
  return useContext(CoachAnchorContext);
}

// A ref callback that fills one anchor slot while the element is mounted.
export function useCoachAnchorRef(slot: CoachAnchorSlot): (element: HTMLElement | null) => void {
  const { setAnchor } = useCoachAnchors();
  return useCallback((element: HTMLElement | null) => setAnchor(slot, element), [setAnchor, slot]);
}

// The home page marks its signed-in grid as shown while it is.
export function useCoachGridReady(ready: boolean): void {
  const { setGridReady } = useCoachAnchors();
  useEffect(() => {
    setGridReady(ready);
    return () => setGridReady(false);
  }, [ready, setGridReady]);
}
