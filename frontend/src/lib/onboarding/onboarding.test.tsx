import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createKvStore, type KvStore } from '../kv-store';
import {
  EXIT_MS,
  FIRST_VISIT_KEY,
  installWelcomeKeyGuard,
  LAUNCHER_JOURNEY_PERSIST_KEY,
  LAUNCHER_JOURNEY_STEPS,
  placeCoachMark,
  setWelcomeKeyGuard,
  shouldStopWelcomeKey,
  tourMayRun,
  tourStartIndex,
  useCoachPlacement,
  useFirstVisit,
  useJourney,
} from '.';

function freshStore(): KvStore {
  window.localStorage.clear();
  return createKvStore({ storage: () => window.localStorage, platform: () => undefined });
}

describe('tour record', () => {
  it.each([
    [null, 0],
    ['garbage', 0],
    [{ status: 'paused', step: 2 }, 0],
    [{ step: 3 }, 0],
    [{ status: 'in-progress', step: 2 }, 2],
    [{ status: 'in-progress', step: 9 }, 3],
    [{ status: 'in-progress', step: -4 }, 0],
    [{ status: 'in-progress', step: 1.7 }, 1],
    [{ status: 'in-progress', step: '2' }, 0],
    [{ status: 'completed', step: 0 }, null],
    [{ status: 'dismissed', step: 1 }, null],
  ])('%j starts at %s', (record, index) => {
    expect(tourStartIndex(record, 4)).toBe(index);
  });
});

describe('coach mark placement', () => {
  const card = { width: 280, height: 150 };
  const window1280x800 = { width: 1280, height: 800 };
  it.each([
    [
      'fits below',
      { left: 10, top: 100, bottom: 140 },
      card,
      window1280x800,
      { left: 10, top: 148 },
    ],
    [
      'fits below exactly',
      { left: 10, top: 600, bottom: 634 },
      card,
      window1280x800,
      { left: 10, top: 642 },
    ],
    [
      'one pixel short below: above',
      { left: 10, top: 600, bottom: 635 },
      card,
      window1280x800,
      { left: 10, top: 442 },
    ],
    [
      'a small card with under 80 px below: above',
      { left: 10, top: 700, bottom: 721 },
      { width: 280, height: 40 },
      window1280x800,
      { left: 10, top: 652 },
    ],
    [
      'a tall anchor filling the window: above, kept 8 px from the top',
      { left: 80, top: 120, bottom: 760 },
      card,
      window1280x800,
      { left: 80, top: 8 },
    ],
    [
      'at the left edge',
      { left: 0, top: 100, bottom: 140 },
      card,
      window1280x800,
      { left: 8, top: 148 },
    ],
    [
      'near the right edge',
      { left: 600, top: 560, bottom: 580 },
      card,
      { width: 700, height: 600 },
      { left: 412, top: 402 },
    ],
    [
      'a card taller than the window',
      { left: 10, top: 100, bottom: 140 },
      { width: 280, height: 700 },
      { width: 700, height: 600 },
      { left: 10, top: 8 },
    ],
  ])('%s', (_case, anchor, size, viewport, placement) => {
    expect(placeCoachMark(anchor, size, viewport)).toEqual(placement);
  });
});

describe('when the tour may run', () => {
  it.each([
    [
      {
        gridReady: false,
        welcomeActive: false,
        welcomeFinished: false,
        startedAsFirstVisit: false,
      },
      false,
    ],
    [
      { gridReady: true, welcomeActive: false, welcomeFinished: false, startedAsFirstVisit: false },
      true,
    ],
    [
      { gridReady: true, welcomeActive: true, welcomeFinished: false, startedAsFirstVisit: true },
      false,
    ],
    [
      { gridReady: true, welcomeActive: false, welcomeFinished: false, startedAsFirstVisit: true },
      false,
    ],
    [
      { gridReady: true, welcomeActive: false, welcomeFinished: true, startedAsFirstVisit: true },
      true,
    ],
    [
      { gridReady: true, welcomeActive: false, welcomeFinished: false, startedAsFirstVisit: null },
      false,
    ],
  ])('%j: %s', (gate, runs) => {
    expect(tourMayRun(gate)).toBe(runs);
  });
});

describe('welcome key guard', () => {
  it.each([
    [{ ctrlKey: true, metaKey: false, key: 'k' }, true],
    [{ ctrlKey: false, metaKey: true, key: 'K' }, true],
    [{ ctrlKey: true, metaKey: false, key: ',' }, true],
    [{ ctrlKey: true, metaKey: false, key: 'C' }, false],
    [{ ctrlKey: false, metaKey: true, key: 'v' }, false],
    [{ ctrlKey: true, metaKey: false, key: 'y' }, false],
    [{ ctrlKey: false, metaKey: false, key: 'k' }, false],
  ])('%j is stopped: %s', (event, stopped) => {
    expect(shouldStopWelcomeKey(event)).toBe(stopped);
  });

  it('runs before shortcuts registered later, in either phase, only while active', () => {
    installWelcomeKeyGuard(window);
    const seen: string[] = [];
    const capture = (e: KeyboardEvent) => seen.push(`capture ${e.key}`);
    const bubble = (e: KeyboardEvent) => seen.push(`bubble ${e.key}`);
    window.addEventListener('keydown', capture, true);
    window.addEventListener('keydown', bubble);
    const press = (key: string) =>
      document.body.dispatchEvent(
        new KeyboardEvent('keydown', { key, ctrlKey: true, bubbles: true, cancelable: true }),
      );
    try {
      setWelcomeKeyGuard(true);
      expect(press('k')).toBe(false);
      expect(press('c')).toBe(true);
      setWelcomeKeyGuard(false);
      press('k');
      expect(seen).toEqual(['capture c', 'bubble c', 'capture k', 'bubble k']);
    } finally {
      window.removeEventListener('keydown', capture, true);
      window.removeEventListener('keydown', bubble);
    }
  });
});

describe('first visit', () => {
  it('is known only after the store is read, and ends once marked', async () => {
    const store = freshStore();
    const { result } = renderHook(() => useFirstVisit(FIRST_VISIT_KEY, store));
    expect(result.current.firstVisit).toBeNull();
    await waitFor(() => expect(result.current.firstVisit).toBe(true));
    act(() => result.current.markVisited());
    expect(result.current.firstVisit).toBe(false);
    expect(store.getString(FIRST_VISIT_KEY)).toBe('1');
  });

  it.each([
    ['1', false],
    ['true', true],
    ['', true],
  ])('a stored %j means first visit: %s', async (stored, first) => {
    const store = freshStore();
    store.set(FIRST_VISIT_KEY, stored);
    const { result } = renderHook(() => useFirstVisit(FIRST_VISIT_KEY, store));
    await waitFor(() => expect(result.current.firstVisit).toBe(first));
  });
});

describe('coach tour', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function tour(store: KvStore, run = true) {
    return renderHook(
      ({ run }) =>
        useJourney({
          persistKey: LAUNCHER_JOURNEY_PERSIST_KEY,
          steps: LAUNCHER_JOURNEY_STEPS,
          run,
          store,
        }),
      { initialProps: { run } },
    );
  }
  const record = (store: KvStore) => store.getJSON(LAUNCHER_JOURNEY_PERSIST_KEY);

  it('walks the four steps, records each, and leaves 160 ms after Done', () => {
    const store = freshStore();
    const { result } = tour(store);
    expect(result.current?.step.title).toBe('Your products live here');
    expect(record(store)).toBeNull();
    for (const step of [1, 2, 3]) {
      act(() => result.current!.next());
      expect(result.current?.index).toBe(step);
      expect(record(store)).toEqual({ status: 'in-progress', step });
    }
    expect(result.current?.step.title).toBe('\u2318K jumps anywhere');
    act(() => result.current!.next());
    expect(record(store)).toEqual({ status: 'completed', step: 4 });
    expect(result.current?.leaving).toBe(true);
    act(() => result.current!.skip());
    expect(record(store)).toEqual({ status: 'completed', step: 4 });
    act(() => vi.advanceTimersByTime(EXIT_MS - 1));
    expect(result.current).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(result.current).toBeNull();
  });

  it('resumes a stored step, and Escape anywhere dismisses at that step', () => {
    const store = freshStore();
    store.set(LAUNCHER_JOURNEY_PERSIST_KEY, { status: 'in-progress', step: 2 });
    const { result } = tour(store);
    expect(result.current?.index).toBe(2);
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    expect(record(store)).toEqual({ status: 'dismissed', step: 2 });
    act(() => vi.advanceTimersByTime(EXIT_MS));
    expect(result.current).toBeNull();
  });

  it('ignores an Escape that something else already handled', () => {
    const store = freshStore();
    const { result } = tour(store);
    const handled = new KeyboardEvent('keydown', { key: 'Escape', cancelable: true });
    handled.preventDefault();
    act(() => void window.dispatchEvent(handled));
    expect(result.current?.leaving).toBe(false);
    expect(record(store)).toBeNull();
  });

  it('hides at once when it may no longer run, and shows nothing once over', () => {
    const store = freshStore();
    const { result, rerender } = tour(store);
    act(() => result.current!.next());
    rerender({ run: false });
    expect(result.current).toBeNull();
    rerender({ run: true });
    expect(result.current?.index).toBe(1);
    store.set(LAUNCHER_JOURNEY_PERSIST_KEY, { status: 'completed', step: 0 });
    rerender({ run: false });
    rerender({ run: true });
    expect(result.current).toBeNull();
  });
});

describe('coach mark position', () => {
  it('measures the card, and follows a step, a scroll of any element and a resize', () => {
    const anchor = document.createElement('div');
    const card = document.createElement('div');
    const scroller = document.createElement('div');
    document.body.append(anchor, card, scroller);
    let rect = { left: 20, top: 100, bottom: 140 };
    anchor.getBoundingClientRect = () => rect as DOMRect;
    let height = 120;
    Object.defineProperty(card, 'offsetWidth', { get: () => 280 });
    Object.defineProperty(card, 'offsetHeight', { get: () => height });
    window.innerHeight = 400;
    const { result, rerender } = renderHook(({ el, step }) => useCoachPlacement(el, card, step), {
      initialProps: { el: null as HTMLElement | null, step: 0 },
    });
    expect(result.current).toBeNull();
    rerender({ el: anchor, step: 0 });
    expect(result.current).toEqual({ left: 20, top: 148 });
    // The next step's text is longer: it no longer fits below.
    height = 260;
    rerender({ el: anchor, step: 1 });
    expect(result.current).toEqual({ left: 20, top: 8 });
    height = 120;
    rect = { left: 20, top: 50, bottom: 90 };
    act(() => void scroller.dispatchEvent(new Event('scroll', { bubbles: false })));
    expect(result.current).toEqual({ left: 20, top: 98 });
    rect = { left: 30, top: 50, bottom: 90 };
    act(() => void window.dispatchEvent(new Event('resize')));
    expect(result.current).toEqual({ left: 30, top: 98 });
    rerender({ el: null, step: 1 });
    expect(result.current).toBeNull();
    anchor.remove();
    card.remove();
    scroller.remove();
  });
});
