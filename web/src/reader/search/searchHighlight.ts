// The found match drawn with the CSS Custom Highlight API, in the page's own document or in a book's section
// document (each window has its own highlight registry and `Highlight` class).

interface HighlightApi {
  highlights: { set(name: string, value: unknown): void; delete(name: string): void };
  Highlight: new (...ranges: Range[]) => unknown;
}

function apiOf(view: Window | typeof globalThis | null | undefined): HighlightApi | undefined {
  const scope = view as { CSS?: { highlights?: HighlightApi["highlights"] }; Highlight?: HighlightApi["Highlight"] };
  return scope?.CSS?.highlights && scope.Highlight
    ? { highlights: scope.CSS.highlights, Highlight: scope.Highlight }
    : undefined;
}

/** Whether the window can draw highlights. */
export function hasHighlightApi(view: Window | typeof globalThis = globalThis): boolean {
  return apiOf(view) !== undefined;
}

/** Draws `range` as the highlight `name` of its document's window; false where the API is missing. */
export function setSearchHighlight(name: string, range: Range): boolean {
  const view = range.startContainer.ownerDocument?.defaultView ?? globalThis;
  const api = apiOf(view);
  if (!api) return false;
  api.highlights.set(name, new api.Highlight(range));
  return true;
}

export function deleteSearchHighlight(name: string, view: Window | typeof globalThis | null = globalThis): void {
  apiOf(view)?.highlights.delete(name);
}
