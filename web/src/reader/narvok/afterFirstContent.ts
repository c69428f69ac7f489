// Work an open owes the book but not its first screen (the contents, the book's text count): held until the page
// has marked its first content, then run one piece a task, so none of it sits between the last navigation and the
// two frames the mark waits for. A piece queued once the mark is past runs in the next task.

export class AfterFirstContent {
  private pending: (() => void)[] = [];
  private released = false;

  /** Queues a piece; the returned function drops it if it has not run yet. */
  defer(piece: () => void): () => void {
    const entry = () => piece();
    this.pending.push(entry);
    if (this.released) this.drain();
    return () => {
      this.pending = this.pending.filter((queued) => queued !== entry);
    };
  }

  /** The first content is on screen: what waited runs from the next task on. */
  release(): void {
    if (this.released) return;
    this.released = true;
    this.drain();
  }

  private drain(): void {
    setTimeout(() => {
      const piece = this.pending.shift();
      if (!piece) return;
      piece();
      if (this.pending.length > 0) this.drain();
    }, 0);
  }
}
