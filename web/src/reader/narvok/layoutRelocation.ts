// Which of the engine's relocate reasons are a re-flow under an unmoved reader. The engine lays the text out again
// after a resize, a layout or spread switch, new styles or marks, and the page puts its pinned sentence back
// ("anchor") or restores a place ("restore"): the place the reader reached stays the same, so such a relocate
// must not stamp it as a new reading. Turns, scrolls, seeks and section loads are the reader's.
const LAYOUT_REASONS: ReadonlySet<string> = new Set([
  "resize",
  "layout",
  "spread",
  "styles",
  "mark",
  "refresh",
  "anchor",
  "restore",
]);

export function isLayoutRelocation(reason: unknown): boolean {
  return typeof reason === "string" && LAYOUT_REASONS.has(reason);
}
