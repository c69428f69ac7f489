// Preference changes reach the open book one at a time, the latest winning: each request takes a new revision and
// runs as a mutation inside a programmatic navigation, and a request superseded before it runs (or while it waits
// for the engine) does nothing more. A flow or strip change switches the view mode; a page layout or style change
// re-spreads or restyles the open book. Either way the anchored sentence is put back afterwards. A change counts as
// applied only once it ran, so a failed one is tried again by the next request.
import type { NavigationControl } from "./navigationControl";

export interface ReaderConfiguration {
  /** The engine styles as JSON, compared as text. */
  styles: string;
  flow: string;
  strip: boolean;
  layout: string;
}

export interface ConfigurationTarget {
  /** Work that must be done before the wanted configuration is read (the reading serif loaded for its family). */
  prepare?(): Promise<void>;
  /** The configuration the preferences ask for now (read when the change runs, not when it was asked). */
  wanted(): ReaderConfiguration;
  /** Opens the mode's book and brings the reading position back. */
  switchMode(next: ReaderConfiguration, isLatest: () => boolean): Promise<void>;
  respread(layout: string): void;
  restyle(): Promise<void>;
  restore(): Promise<void>;
  forgetEstimate(): void;
  setBusy(busy: boolean): void;
  showError(failure: unknown): void;
}

export class ConfigurationQueue {
  private revision = 0;
  /** What the open book shows; none until the opening has applied its first configuration. */
  applied: ReaderConfiguration | null = null;
  /** Ends the wait of the change before this one for its relocate: a newer change lays the book out again anyway. */
  private supersede: () => void = () => {};

  constructor(private readonly nav: NavigationControl) {}

  request(target: ConfigurationTarget): Promise<void> {
    if (!this.applied) return Promise.resolve();
    const revision = ++this.revision;
    const isLatest = () => revision === this.revision;
    this.supersede();
    const superseded = new Promise<void>((resolve) => (this.supersede = resolve));
    return this.nav
      .mutate(
        () =>
          this.nav.navigate(async () => {
            if (!isLatest()) return;
            await target.prepare?.();
            const before = this.applied;
            if (!isLatest() || !before) return;
            const next = target.wanted();
            const modeChanged = before.flow !== next.flow || before.strip !== next.strip;
            const layoutChanged = next.flow === "paginated" && before.layout !== next.layout;
            if (!modeChanged && !layoutChanged && before.styles === next.styles) return;
            target.forgetEstimate();
            if (modeChanged) {
              target.setBusy(true);
              // Recorded once the switch ran: a switch that failed leaves the old mode recorded, so asking for the
              // same mode again switches again rather than finding it applied. Changes run one at a time, so the
              // next one compares against what this one left.
              await target.switchMode(next, isLatest);
              this.applied = next;
              return;
            }
            if (layoutChanged) target.respread(next.layout);
            if (before.styles !== next.styles) {
              // A restyle lays the book out again; the change settles after the relocate that reports it, or
              // as soon as a newer change is asked for. A restyle the engine reports no relocate for would
              // otherwise hold every later change for the wait's bound: a face, a size and then the night theme
              // chosen quickly left the page drawn in the light theme for three bounds while the page said night.
              const relocated = this.nav.waitForRelocate("preference-style");
              await target.restyle();
              await Promise.race([relocated, superseded]);
            }
            this.applied = next;
            if (isLatest()) await target.restore();
          }, "reader-configuration"),
        "reader-configuration",
      )
      .catch((failure: unknown) => {
        if (isLatest()) target.showError(failure);
      })
      .finally(() => {
        if (isLatest()) target.setBusy(false);
      });
  }

  /** Teardown: late completions are ignored and nothing is applied any more. */
  dispose(): void {
    this.revision++;
    this.applied = null;
  }
}
