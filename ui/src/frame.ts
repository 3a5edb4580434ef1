/**
 * Runs `work` once the page's first frame is on screen. The web view starts a frame only after
 * the one before it has reached the window, which draws it on its own next frame: the work waits
 * for the third frame's callbacks. A view that draws no frames gets it after `latest` ms all the
 * same. Returns a function that cancels it.
 */
export function afterFirstFrameShown(work: () => void, latest = 10000): () => void {
  let settled = false;
  let frame = 0;
  const run = () => {
    if (settled) return;
    cancel();
    work();
  };
  const next = (left: number) => {
    frame = requestAnimationFrame(() => (left > 1 ? next(left - 1) : run()));
  };
  next(3);
  const fallback = setTimeout(run, latest);
  function cancel() {
    settled = true;
    cancelAnimationFrame(frame);
    clearTimeout(fallback);
  }
  return cancel;
}
