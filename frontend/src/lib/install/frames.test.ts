import { describe, expect, it } from 'vitest';
import { paintPerFrame, type FrameClock } from './frames';
import type { InstallStage } from './stages';

// Frames run when the test says so.
function manualFrames() {
  const waiting = new Map<number, () => void>();
  let last = 0;
  const clock: FrameClock = {
    request(paint) {
      waiting.set((last += 1), paint);
      return last;
    },
    cancel: (id) => waiting.delete(id),
  };
  const frame = () => {
    const due = [...waiting.values()];
    waiting.clear();
    for (const paint of due) paint();
  };
  return { clock, frame, pending: () => waiting.size };
}

const download = (downloaded: number): InstallStage => ({
  kind: 'download',
  downloaded,
  total: 100,
});

function painter() {
  const frames = manualFrames();
  const painted: InstallStage[] = [];
  const paint = paintPerFrame<InstallStage>(
    (stage) => painted.push(stage),
    (stage) => stage.kind === 'download',
    frames.clock,
  );
  return { ...frames, painted, paint };
}

describe('painting stages per frame', () => {
  it('paints the last progress of a frame once, at the frame', () => {
    const { paint, painted, frame, pending } = painter();
    for (let n = 1; n <= 50; n += 1) paint.push(download(n));
    expect(painted).toEqual([]);
    expect(pending()).toBe(1);
    frame();
    expect(painted).toEqual([download(50)]);
    frame();
    expect(painted).toEqual([download(50)]);
    paint.push(download(60));
    frame();
    expect(painted).toEqual([download(50), download(60)]);
  });

  it('paints any other stage at once, and a progress that came before it never', () => {
    const { paint, painted, frame, pending } = painter();
    paint.push(download(90));
    paint.push({ kind: 'verify' });
    expect(painted).toEqual([{ kind: 'verify' }]);
    expect(pending()).toBe(0);
    frame();
    paint.push({ kind: 'done' });
    expect(painted).toEqual([{ kind: 'verify' }, { kind: 'done' }]);
  });

  it('paints nothing that waits once stopped', () => {
    const { paint, painted, frame, pending } = painter();
    paint.push(download(10));
    paint.stop();
    expect(pending()).toBe(0);
    frame();
    expect(painted).toEqual([]);
  });
});
