// The EPUB page's error line for a section that failed to load, and which section it speaks of. A section's load can
// fail while the layout changes under it (a contents jump, a switch of page layout, a new font all at once) and
// succeed on the next try; the line is then taken back as soon as that section shows, so the page never says a part
// cannot be read over the part it shows. A message about anything else stays until the page clears it.

type ErrorLine = string | null;

export class SectionFailureBanner {
  /** The message last shown about one section, while it may still be on the line. */
  private about: { text: string; section: number } | undefined;

  constructor(private readonly update: (change: (current: ErrorLine) => ErrorLine) => void) {}

  /** Shows `text`; with `section` (a spine index) the message is about that section alone. */
  show(text: string, section?: number): void {
    this.about = section === undefined ? undefined : { text, section };
    this.update(() => text);
  }

  /** The spine items `first` to `last` show: a message about one of them is taken back, unless another replaced it. */
  shown(first: number, last: number): void {
    const about = this.about;
    if (!about || about.section < first || about.section > last) return;
    this.about = undefined;
    this.update((current) => (current === about.text ? null : current));
  }
}
