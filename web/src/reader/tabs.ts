// The reader window's tab list: one entry per open publication, in the order they were opened. A tab never keeps a
// requested reading position; that belongs to the one open that asked for it.

export interface TabEntry {
  publicationId: string;
  title: string;
  author: string;
  format: string;
  coverPath?: string;
  locatorJson?: string;
  fingerprint?: string;
  /** Whether the book was read before: known once its content came, from its stored place. */
  readBefore?: boolean;
}

function asTab(entry: TabEntry): TabEntry {
  const { locatorJson: _dropped, ...tab } = entry;
  return tab;
}

/** Replaces the tab of the entry's publication (keeping the tab's other fields) or appends the entry. */
export function upsertTab(tabs: readonly TabEntry[], entry: TabEntry): TabEntry[] {
  const index = tabs.findIndex((tab) => tab.publicationId === entry.publicationId);
  if (index < 0) return [...tabs, asTab(entry)];
  const next = [...tabs];
  next[index] = asTab({ ...tabs[index], ...entry });
  return next;
}

export function withoutTab(tabs: readonly TabEntry[], publicationId: string): TabEntry[] {
  const next = tabs.filter((tab) => tab.publicationId !== publicationId);
  return next.length === tabs.length ? (tabs as TabEntry[]) : next;
}

/** Text-capable publications offer the text strip and the compact font size. */
export function isTextCapable(format: string | undefined): boolean {
  if (!format) return false;
  return !["PDF", "CBZ", "ZIP", "DIR"].includes(format.toUpperCase());
}
