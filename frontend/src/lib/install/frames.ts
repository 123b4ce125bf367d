export interface FrameClock {
  request(paint: () => void): number;
  cancel(id: number): void;
}

const animationFrames: FrameClock = {
  request: (paint) => requestAnimationFrame(paint),
  cancel: (id) => cancelAnimationFrame(id),
};

// Paints progress only when what it shows changes, and then at most once per animation frame. A
// download's progress comes once per chunk, far more often than its whole percentage moves: each
// repaint of the bar would start its transition again, keeping both the page and the window
// drawing for the whole download. `shown` names what a progress value shows (undefined for
// anything else, which is painted at once, in its order).
export function paintPerFrame<T>(
  paint: (value: T) => void,
  shown: (value: T) => string | undefined,
  frames: FrameClock = animationFrames,
) {
  let waiting: { value: T; shows: string } | null = null;
  let painted: string | undefined;
  let frame: number | null = null;
  const drop = () => {
    if (frame !== null) frames.cancel(frame);
    frame = null;
    waiting = null;
  };
  return {
    push(value: T) {
      const shows = shown(value);
      if (shows === undefined) {
        drop();
        painted = undefined;
        paint(value);
        return;
      }
      if (shows === (waiting ? waiting.shows : painted)) return;
      waiting = { value, shows };
      frame ??= frames.request(() => {
        const next = waiting;
        frame = null;
        waiting = null;
        if (!next) return;
        painted = next.shows;
        paint(next.value);
      });
    },
    // Nothing waiting is painted any more.
    stop: drop,
  };
}
