// A task that never runs beside itself: a call while it runs waits for that run to end, and every call made
// meanwhile shares the one run that follows. The library window reloads on focus, on becoming visible, after each
// action and each finished import; with a large library each reload reads every book, and two side by side held
// two listings in the page at once.
export function oneAtATime(run: () => Promise<void>): () => Promise<void> {
  let running: Promise<void> | undefined;
  let following: Promise<void> | undefined;
  const call = (): Promise<void> => {
    if (!running) {
      running = run().finally(() => {
        running = undefined;
      });
      return running;
    }
    following ??= running
      .catch(() => undefined)
      .then(() => {
        following = undefined;
        return call();
      });
    return following;
  };
  return call;
}
