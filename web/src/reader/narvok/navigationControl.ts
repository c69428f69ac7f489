// The engine page's control layer. Page turns, seeks, contents jumps, preference changes and restores of the
// reading position all move the engine's view asynchronously, so uncontrolled they overlap, write transient
// positions and fight the reader's own scrolling.
//
// Invariants:
// 1. Mutations run one after another on one chain; a failed one does not stop the next.
// 2. While any programmatic navigation runs (and until the view settled after it), no progress is written. The
//    settled position is the reader's when any navigation of the settled run was one the reader asked for (a turn,
//    a seek, a contents jump, a search hit, the window following the reader's scroll); a run of restores and
//    configuration changes alone is the layout's, and writes no new reading.
// 3. A page turn requested while one is in flight is remembered, the newest replacing an older one; it runs once
//    the turn in flight has finished, so five quick presses give two turns.
// 4. An anchor restore is pending at most once; a newer request, a location-changing action, a page turn or the
//    reader taking over scrolling supersedes it (the restore revision moves on and the stale one is skipped).
// 5. After teardown every late completion is ignored (the generation has moved on).
// 6. A programmatic navigation still running after 5 s is recorded ("programmatic-watchdog"); it is not cut off,
//    since the engine's operation cannot be cancelled, but a hang becomes visible in the diagnostics.
import type { RelocationCause } from "../../services/readerApi/saveQueues";

export interface NavigationDeps {
  /** The engine scroller's position, compared frame by frame to detect a settled view. */
  scrollTop: () => number;
  /** Writes the settled position once no programmatic navigation runs any more, saying who moved the view. */
  writeSettledPosition: (cause: RelocationCause) => void;
  /** Shows a failure in the page's error line. */
  showError: (message: string) => void;
  /** Lets go of the renderer's pinned sentence once the reader scrolls by hand. */
  releaseAnchor?: () => void;
  /** Records a named event for the diagnostics recorder. */
  record?: (event: string, details?: Record<string, unknown>) => void;
  frame?: (run: () => void) => void;
  now?: () => number;
  /** Timers of the watchdog and the relocate wait; tests give their own. */
  setTimer?: (run: () => void, ms: number) => unknown;
  clearTimer?: (timer: unknown) => void;
}

export type TakeOverSource = "pointer" | "touch" | "wheel" | "keyboard";

const SETTLE_FRAMES = 2;
const SETTLE_QUIET_MS = 64;
const SETTLE_CAP_MS = 1_200;
export const ANCHOR_RESTORE_DELAY_MS = 120;
export const PROGRAMMATIC_WATCHDOG_MS = 5_000;
export const RELOCATE_WAIT_MS = 5_000;

type Direction = "next" | "previous";

/** The navigations the reader asks for; every other source (restores, configuration changes) is the layout's. */
export function isReaderNavigation(source: string): boolean {
  return (
    source.startsWith("location:") ||
    source.startsWith("navigate:") ||
    source === "before-navigate" ||
    source === "scroll-window-shift"
  );
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export class NavigationControl {
  private chain: Promise<unknown> = Promise.resolve();
  private mutating = 0;
  private running = new Set<number>();
  private nextId = 0;
  private generation = 0;
  takeOvers = 0;
  programmatic = false;
  private readerMoved = false;
  private lastUserScroll = Number.NEGATIVE_INFINITY;
  private lastRelocate = Number.NEGATIVE_INFINITY;
  private restoreRevision = 0;
  private pending: { revision: number; notBefore: number; run: () => Promise<unknown> } | undefined;
  private restoring = false;
  private actionRevision = 0;
  private turnInFlight = false;
  private remembered: { direction: Direction; action: () => Promise<unknown> } | undefined;
  private nextTransaction = 0;
  private relocateWaiters = new Set<() => void>();
  private readonly frame: (run: () => void) => void;
  private readonly now: () => number;
  private readonly setTimer: (run: () => void, ms: number) => unknown;
  private readonly clearTimer: (timer: unknown) => void;

  constructor(private readonly deps: NavigationDeps) {
    this.frame = deps.frame ?? ((run) => requestAnimationFrame(() => run()));
    this.now = deps.now ?? (() => performance.now());
    this.setTimer = deps.setTimer ?? ((run, ms) => setTimeout(run, ms));
    this.clearTimer = deps.clearTimer ?? ((timer) => clearTimeout(timer as ReturnType<typeof setTimeout>));
  }

  /** Whether a programmatic navigation or a reader mutation is running: background writes wait meanwhile. */
  get busy(): boolean {
    return this.programmatic || this.mutating > 0;
  }

  /** Runs after every earlier mutation has finished (their failures ignored). */
  mutate<T>(action: () => Promise<T>, source = "mutation"): Promise<T> {
    const counted = async () => {
      const transactionId = ++this.nextTransaction;
      this.mutating++;
      this.deps.record?.("reader-mutation-start", { source, transactionId });
      try {
        return await action();
      } finally {
        this.mutating--;
        this.deps.record?.("reader-mutation-end", { source, transactionId });
      }
    };
    const run = this.chain.then(counted, counted);
    this.chain = run.catch(() => undefined);
    return run;
  }

  /** Runs at once inside a running mutation (a hook the engine calls from one), else as a mutation of its own. */
  mutateOrJoin<T>(action: () => Promise<T>, source = "mutation"): Promise<T> {
    return this.mutating > 0 ? action() : this.mutate(action, source);
  }

  /** Runs an action that moves the view; progress writes wait until the view has settled after it. */
  async navigate<T>(action: () => Promise<T>, source = "navigation"): Promise<T> {
    const id = ++this.nextId;
    this.deps.record?.("programmatic-start", { source, transactionId: id });
    const generation = this.generation;
    this.running.add(id);
    this.programmatic = true;
    if (isReaderNavigation(source)) this.readerMoved = true;
    const watchdog = this.setTimer(
      () => this.deps.record?.("programmatic-watchdog", { source, transactionId: id }),
      PROGRAMMATIC_WATCHDOG_MS,
    );
    try {
      return await action();
    } finally {
      this.clearTimer(watchdog);
      await this.settle();
      this.running.delete(id);
      this.deps.record?.("programmatic-end", { source, transactionId: id });
      if (generation === this.generation && this.running.size === 0) {
        this.programmatic = false;
        const cause: RelocationCause = this.readerMoved ? "reader" : "layout";
        this.readerMoved = false;
        this.deps.writeSettledPosition(cause);
      }
    }
  }

  /**
   * Resolves once the scroller stood still for two frames and 64 ms passed since the last user scroll and relocate,
   * or at once when the reader takes over or the page is torn down.
   */
  private settle(): Promise<void> {
    const takeOvers = this.takeOvers;
    const generation = this.generation;
    const started = this.now();
    return new Promise((resolve) => {
      let previous = this.deps.scrollTop();
      let stable = 0;
      let deferred = false;
      const check = () => {
        if (this.takeOvers !== takeOvers || this.generation !== generation) return resolve();
        // Past the cap the wait goes on (nothing is written while the view still moves), only noted once.
        if (!deferred && this.now() - started > SETTLE_CAP_MS) {
          deferred = true;
          this.deps.record?.("programmatic-settle-deferred");
        }
        const top = this.deps.scrollTop();
        stable = Math.abs(top - previous) < 0.5 ? stable + 1 : 0;
        previous = top;
        const quietSince = Math.max(this.lastUserScroll, this.lastRelocate);
        if (stable >= SETTLE_FRAMES && this.now() - quietSince >= SETTLE_QUIET_MS) {
          if (!deferred) this.deps.record?.("programmatic-settled");
          return resolve();
        }
        this.frame(check);
      };
      this.frame(check);
    });
  }

  /** The reader took over scrolling: pending restores are dropped and running waits end. */
  takeOver(source: TakeOverSource): void {
    this.deps.releaseAnchor?.();
    this.deps.record?.("user-scroll-takeover", { source });
    this.takeOvers++;
    this.restoreRevision++;
    this.pending = undefined;
    this.lastUserScroll = this.now();
  }

  noteUserScroll(): void {
    this.lastUserScroll = this.now();
  }

  /** A relocate moved the view: settling waits for quiet after it as after a scroll. */
  noteRelocate(): void {
    this.lastRelocate = this.now();
    const waiters = [...this.relocateWaiters];
    this.relocateWaiters.clear();
    for (const wake of waiters) wake();
  }

  /**
   * Resolves at the next relocate, or after `ms` with "relocate-wait-timeout" recorded: a style change lays the
   * book out again and reports the new place by a relocate, which the change waits for before it settles.
   */
  waitForRelocate(source: string, ms = RELOCATE_WAIT_MS): Promise<void> {
    return new Promise((resolve) => {
      let timer: unknown;
      const wake = () => {
        this.clearTimer(timer);
        resolve();
      };
      timer = this.setTimer(() => {
        this.relocateWaiters.delete(wake);
        this.deps.record?.("relocate-wait-timeout", { source });
        resolve();
      }, ms);
      this.relocateWaiters.add(wake);
    });
  }

  /** Asks for the reading position to be put back after `delay` ms; newer requests replace older ones. */
  requestRestore(
    restore: () => Promise<unknown>,
    delay = ANCHOR_RESTORE_DELAY_MS,
    failureLabel = "",
    source = "anchor-restore",
  ): void {
    const revision = ++this.restoreRevision;
    this.deps.record?.(this.pending || this.restoring ? "anchor-restore-coalesced" : "anchor-restore-request", {
      source,
    });
    this.pending = { revision, notBefore: this.now() + delay, run: restore };
    if (this.restoring) return;
    this.restoring = true;
    void this.mutate(async () => {
      try {
        while (this.pending) {
          const request = this.pending;
          this.pending = undefined;
          const wait = request.notBefore - this.now();
          if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
          if (request.revision !== this.restoreRevision) {
            this.deps.record?.("anchor-restore-superseded");
            continue;
          }
          this.deps.record?.("anchor-restore-execute");
          const takeOvers = this.takeOvers;
          await this.navigate(async () => {
            if (this.takeOvers === takeOvers && request.revision === this.restoreRevision) await request.run();
          }, `anchor:${source}`);
        }
      } catch (error) {
        if (failureLabel) this.deps.showError(`${failureLabel}：${errorText(error)}`);
      } finally {
        this.restoring = false;
      }
    }, "anchor-restore");
  }

  /** Whether a restore may still run (the tests and the page's restore step ask between awaits). */
  restoreCurrent(revision: number): boolean {
    return revision === this.restoreRevision;
  }

  /** A seek or contents jump: supersedes restores and earlier actions, and shows its own failure. */
  locationAction(failureLabel: string, action: (isLatest: () => boolean) => Promise<unknown>): Promise<void> {
    const revision = ++this.actionRevision;
    this.restoreRevision++;
    this.pending = undefined;
    const isLatest = () => revision === this.actionRevision;
    const source = `location:${failureLabel}`;
    return this.mutate(
      () => this.navigate(() => (isLatest() ? action(isLatest) : Promise.resolve()), source),
      source,
    ).then(
      () => undefined,
      (error: unknown) => {
        if (isLatest()) this.deps.showError(`${failureLabel}：${errorText(error)}`);
      },
    );
  }

  /** A page turn; one request while a turn is in flight is remembered and runs after it. */
  async turn(
    direction: Direction,
    action: () => Promise<unknown>,
    failureLabel: string,
    programmatic = false,
  ): Promise<void> {
    if (this.turnInFlight) {
      this.remembered = { direction, action };
      return;
    }
    this.turnInFlight = true;
    this.restoreRevision++;
    this.pending = undefined;
    const generation = this.generation;
    const source = `navigate:${direction}`;
    try {
      // In the continuous book a turn scrolls the engine's window: its transient places are not written.
      await this.mutate(() => (programmatic ? this.navigate(action, source) : action()), source);
    } catch (error) {
      this.deps.showError(`${failureLabel}：${errorText(error)}`);
    } finally {
      this.turnInFlight = false;
    }
    const next = this.remembered;
    this.remembered = undefined;
    if (next && generation === this.generation)
      await this.turn(next.direction, next.action, failureLabel, programmatic);
  }

  /** Teardown: every late completion is ignored from now on. */
  dispose(): void {
    this.generation++;
    this.restoreRevision++;
    this.actionRevision++;
    this.pending = undefined;
    this.remembered = undefined;
    this.running.clear();
    this.programmatic = false;
    this.readerMoved = false;
    // Waits of the old content end now rather than at their time-out.
    const waiters = [...this.relocateWaiters];
    this.relocateWaiters.clear();
    for (const wake of waiters) wake();
  }
}
