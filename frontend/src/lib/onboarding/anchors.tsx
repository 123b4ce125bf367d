import { createContext, useCallback, useContext, useEffect, useState } from 'react';
import type { ReactNode } from 'react';
import type { CoachAnchorSlot } from './tour';

// Pages mark the tour's anchors in their own markup: data-coach="grid" (and "open", "signin",
// "palette") on the element, and data-grid-ready="true" on the signed-in product grid while it
// shows. The provider follows the document, so a page needs no wiring to the tour.
export const COACH_SLOTS: readonly CoachAnchorSlot[] = ['grid', 'open', 'signin', 'palette'];

export interface CoachAnchors {
  anchors: Partial<Record<CoachAnchorSlot, HTMLElement>>;
  gridReady: boolean;
}

const NO_ANCHORS: CoachAnchors = { anchors: {}, gridReady: false };

export function findCoachAnchors(root: ParentNode): CoachAnchors {
  const anchors: CoachAnchors['anchors'] = {};
  for (const slot of COACH_SLOTS) {
    const element = root.querySelector<HTMLElement>(`[data-coach="${slot}"]`);
    if (element) anchors[slot] = element;
  }
  return { anchors, gridReady: root.querySelector('[data-grid-ready="true"]') !== null };
}

function same(a: CoachAnchors, b: CoachAnchors): boolean {
  return a.gridReady === b.gridReady && COACH_SLOTS.every((s) => a.anchors[s] === b.anchors[s]);
}

const CoachAnchorContext = createContext<CoachAnchors>(NO_ANCHORS);

export function CoachAnchorProvider({ children }: { children: ReactNode }) {
  const [found, setFound] = useState<CoachAnchors>(NO_ANCHORS);
  useEffect(() => {
    const update = () =>
      setFound((current) => {
        const next = findCoachAnchors(document.body);
        return same(current, next) ? current : next;
      });
    update();
    const observer = new MutationObserver(update);
    observer.observe(document.body, {
      subtree: true,
      childList: true,
      attributes: true,
      attributeFilter: ['data-coach', 'data-grid-ready'],
    });
    return () => observer.disconnect();
  }, []);
  return <CoachAnchorContext.Provider value={found}>{children}</CoachAnchorContext.Provider>;
}

export function useCoachAnchors(): CoachAnchors {
  return useContext(CoachAnchorContext);
}

// For a component that takes a ref but no attributes: marks its element as an anchor.
export function useCoachAnchorRef(slot: CoachAnchorSlot): (element: HTMLElement | null) => void {
  return useCallback(
    (element: HTMLElement | null) => element?.setAttribute('data-coach', slot),
    [slot],
  );
}
