export interface FrameClock {
  request(paint: () => void): number;
  cancel(id: number): void;
}

const animationFrames: FrameClock = {
  request: (paint) => requestAnimationFrame(paint),
  cancel: (id) => cancelAnimationFrame(id),
};

// Paints at most once per animation frame what `frequent` picks out: a download's progress comes
// once per chunk, far more often than a screen shows, so each waits for the next frame and a later
// one takes its place meanwhile. Anything else is painted at once, in its order.
export function paintPerFrame<T>(
  paint: (value: T) => void,
  frequent: (value: T) => boolean,
  frames: FrameClock = animationFrames,
) {
  let waiting: { value: T } | null = null;
  let frame: number | null = null;
  const drop = () => {
    if (frame !== null) frames.cancel(frame);
    frame = null;
    waiting = null;
  };
  return {
    push(value: T) {
      if (!frequent(value)) {
        drop();
        paint(value);
        return;
      }
      waiting = { value };
      frame ??= frames.request(() => {
        const next = waiting;
        frame = null;
        waiting = null;
        if (next) paint(next.value);
      });
    },
    // Nothing waiting is painted any more.
    stop: drop,
  };
}
