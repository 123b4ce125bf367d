import { describe, expect, it } from 'vitest';
import { paintPerFrame, type FrameClock } from './frames';
import { shownProgress, type InstallStage } from './stages';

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

// Out of 1000 bytes: each 10 move the percentage by one.
const download = (downloaded: number): InstallStage => ({
  kind: 'download',
  downloaded,
  total: 1000,
});

function painter() {
  const frames = manualFrames();
  const painted: InstallStage[] = [];
  const paint = paintPerFrame<InstallStage>(
    (stage) => painted.push(stage),
    shownProgress,
    frames.clock,
  );
  return { ...frames, painted, paint };
}

describe('painting stages per frame', () => {
  it('paints the last progress of a frame once, at the frame', () => {
    const { paint, painted, frame, pending } = painter();
    for (let n = 1; n <= 50; n += 1) paint.push(download(n * 10));
    expect(painted).toEqual([]);
    expect(pending()).toBe(1);
    frame();
    expect(painted).toEqual([download(500)]);
    frame();
    expect(painted).toEqual([download(500)]);
    paint.push(download(600));
    frame();
    expect(painted).toEqual([download(500), download(600)]);
  });

  it('leaves out progress that shows the percentage already painted or waiting', () => {
    const { paint, painted, frame, pending } = painter();
    paint.push(download(100));
    frame();
    for (const bytes of [101, 102, 104]) paint.push(download(bytes));
    expect(pending()).toBe(0);
    frame();
    expect(painted).toEqual([download(100)]);
    paint.push(download(110));
    paint.push(download(112));
    frame();
    expect(painted).toEqual([download(100), download(110)]);
  });

  it('paints any other stage at once, and a progress that came before it never', () => {
    const { paint, painted, frame, pending } = painter();
    paint.push(download(900));
    paint.push({ kind: 'verify' });
    expect(painted).toEqual([{ kind: 'verify' }]);
    expect(pending()).toBe(0);
    frame();
    paint.push({ kind: 'done' });
    expect(painted).toEqual([{ kind: 'verify' }, { kind: 'done' }]);
  });

  it('paints nothing that waits once stopped', () => {
    const { paint, painted, frame, pending } = painter();
    paint.push(download(100));
    paint.stop();
    expect(pending()).toBe(0);
    frame();
    expect(painted).toEqual([]);
  });
});
