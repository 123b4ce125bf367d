import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { kvStore, type KvStore } from '../kv-store';

export type CoachAnchorSlot = 'grid' | 'open' | 'signin' | 'palette';

export interface JourneyStep {
  anchor: CoachAnchorSlot;
  title: string;
  body: string;
}

export const LAUNCHER_JOURNEY_STEPS: readonly JourneyStep[] = [
  {
    anchor: 'grid',
    title: 'Your products live here',
    body: 'Every Tessary product you can install and launch, in one grid.',
  },
  {
    anchor: 'open',
    title: 'Open installs it first, if needed',
    body: 'Open launches an installed product, or offers to install it first.',
  },
  {
    anchor: 'signin',
    title: 'Sign in once, unlock every app',
    body: 'One sign-in here carries across every Tessary product on this machine.',
  },
  {
    anchor: 'palette',
    title: '\u2318K jumps anywhere',
    body: 'Press \u2318K (Ctrl+K) to open the command palette from anywhere.',
  },
];

export const LAUNCHER_JOURNEY_PERSIST_KEY = 'launcher:coach:home';
export const EXIT_MS = 160;
const MAX_STEPS = 4;

export type TourStatus = 'in-progress' | 'completed' | 'dismissed';
export interface TourRecord {
  status: TourStatus;
  step: number;
}

// The step to show when the tour may run, or null when it is over. A record this launcher did not
// write (another status, no object) counts as a tour not started.
export function tourStartIndex(stored: unknown, stepCount: number): number | null {
  const count = Math.min(stepCount, MAX_STEPS);
  if (count === 0) return null;
  const record =
    typeof stored === 'object' && stored !== null ? (stored as Partial<TourRecord>) : {};
  if (record.status === 'completed' || record.status === 'dismissed') return null;
  if (record.status !== 'in-progress') return 0;
  const step = typeof record.step === 'number' && Number.isFinite(record.step) ? record.step : 0;
  return Math.min(Math.max(Math.trunc(step), 0), count - 1);
}

export interface CoachPlacement {
  left: number;
  top: number;
}

export interface BoxSize {
  width: number;
  height: number;
}

const GAP = 8;
const ROOM_BELOW = 80;
const MARGIN = 8;

function clamp(value: number, low: number, high: number): number {
  return Math.max(low, Math.min(value, high));
}

// Below the anchor when the whole card fits there (and at least 80 px remain), else above it;
// either way kept inside the window with a margin, so its buttons can always be reached.
export function placeCoachMark(
  anchor: Pick<DOMRect, 'left' | 'top' | 'bottom'>,
  card: BoxSize,
  viewport: BoxSize,
): CoachPlacement {
  const room = viewport.height - anchor.bottom;
  const below = room >= ROOM_BELOW && room >= GAP + card.height + MARGIN;
  const top = below ? anchor.bottom + GAP : anchor.top - GAP - card.height;
  return {
    left: clamp(anchor.left, MARGIN, viewport.width - MARGIN - card.width),
    top: clamp(top, MARGIN, viewport.height - MARGIN - card.height),
  };
}

export interface JourneyView {
  step: JourneyStep;
  index: number;
  count: number;
  leaving: boolean;
  next: () => void;
  skip: () => void;
}

export function useJourney({
  persistKey,
  steps,
  run,
  store = kvStore,
}: {
  persistKey: string;
  steps: readonly JourneyStep[];
  run: boolean;
  store?: KvStore;
}): JourneyView | null {
  const shown = steps.slice(0, MAX_STEPS);
  const count = shown.length;
  const [index, setIndex] = useState<number | null>(null);
  const [leaving, setLeaving] = useState(false);
  const exitTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    clearTimeout(exitTimer.current);
    setLeaving(false);
    setIndex(run ? tourStartIndex(store.getJSON(persistKey), count) : null);
  }, [run, persistKey, count, store]);

  useEffect(() => () => clearTimeout(exitTimer.current), []);

  const leave = useCallback(
    (record: TourRecord) => {
      store.set(persistKey, record);
      setLeaving(true);
      exitTimer.current = setTimeout(() => {
        setIndex(null);
        setLeaving(false);
      }, EXIT_MS);
    },
    [persistKey, store],
  );

  const next = useCallback(() => {
    if (index === null || leaving) return;
    if (index >= count - 1) {
      leave({ status: 'completed', step: count });
      return;
    }
    store.set(persistKey, { status: 'in-progress', step: index + 1 });
    setIndex(index + 1);
  }, [count, index, leave, leaving, persistKey, store]);

  const skip = useCallback(() => {
    if (index === null || leaving) return;
    leave({ status: 'dismissed', step: index });
  }, [index, leave, leaving]);

  // Escape anywhere skips, unless something else (the welcome closing) already handled it.
  useEffect(() => {
    if (index === null) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && !event.defaultPrevented) skip();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [index, skip]);

  if (index === null) return null;
  return { step: shown[index], index, count, leaving, next, skip };
}

// Where the card goes, worked out when first drawn, again for each step (its height follows its
// text), on any scroll (of any element, so in the capture phase) and on resize. Null until known:
// the card stays invisible until then.
export function useCoachPlacement(
  anchor: HTMLElement | null,
  card: HTMLElement | null,
  step: number,
): CoachPlacement | null {
  const [placement, setPlacement] = useState<CoachPlacement | null>(null);
  // Before paint, so a new step's card never shows at the last step's place.
  useLayoutEffect(() => {
    if (!anchor || !card) {
      setPlacement(null);
      return;
    }
    const place = () =>
      setPlacement(
        placeCoachMark(
          anchor.getBoundingClientRect(),
          { width: card.offsetWidth, height: card.offsetHeight },
          { width: window.innerWidth, height: window.innerHeight },
        ),
      );
    place();
    window.addEventListener('scroll', place, { capture: true, passive: true });
    window.addEventListener('resize', place);
    return () => {
      window.removeEventListener('scroll', place, { capture: true });
      window.removeEventListener('resize', place);
    };
  }, [anchor, card, step]);
  return anchor && card ? placement : null;
}
