import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const { afterFirstFrameShown } = await vi.importActual<typeof import('../src/frame')>('../src/frame');

describe('afterFirstFrameShown', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] });
  });
  afterEach(() => vi.useRealTimers());

  it('runs the work in the third frame, once', () => {
    const work = vi.fn();
    afterFirstFrameShown(work);
    // The first frame is only being drawn while its callbacks run, and reaches the window later.
    vi.advanceTimersToNextFrame();
    vi.advanceTimersToNextFrame();
    expect(work).not.toHaveBeenCalled();
    vi.advanceTimersToNextFrame();
    expect(work).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(20000);
    expect(work).toHaveBeenCalledTimes(1);
  });

  it('runs the work after the limit when no frame is drawn', () => {
    const work = vi.fn();
    const raf = vi.spyOn(window, 'requestAnimationFrame').mockImplementation(() => 1);
    afterFirstFrameShown(work, 500);
    vi.advanceTimersByTime(499);
    expect(work).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(work).toHaveBeenCalledTimes(1);
    raf.mockRestore();
  });

  it('never runs cancelled work', () => {
    const work = vi.fn();
    afterFirstFrameShown(work)();
    for (let i = 0; i < 3; i += 1) vi.advanceTimersToNextFrame();
    vi.advanceTimersByTime(20000);
    expect(work).not.toHaveBeenCalled();
  });
});
