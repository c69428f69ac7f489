// The display-list records a PDF page is drawn from live with the renderers (core/display-list.ts), so that the
// renderer side never loads the parser runtime; the parser modules keep importing them from here.
export * from "../core/display-list";
