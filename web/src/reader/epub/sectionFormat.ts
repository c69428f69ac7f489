// How a section view has epub.js format a section's contents (its columns in paginated flow, its size in scrolled
// flow, a fixed page's scale). epub.js writes each style of the format through the contents' `css`, `width` and
// `height`, and each reads the computed value back at once: a size or a padding read back lays the section out, so
// one format laid a shown section out once per write, without its columns, before the layout it was for (a long
// section paid that again at every resize of its frame). While a view formats, the writes reach the body as epub.js
// makes them and nothing is read back; the section is laid out once, by the first read after them (epub.js's own
// measure of its text), at its final size.

/** The part of epub.js's contents a format writes through. */
export interface FormattedContents {
  content?: HTMLElement;
  document: Document;
  css(property: string, value?: string, priority?: boolean): string;
  width(width?: number | string): number;
  height(height?: number | string): number;
}

const WRITERS = ["css", "width", "height"] as const;

// As epub.js takes them: a number, or a string of one, is in pixels.
const asLength = (value: number | string) =>
  !isNaN(parseFloat(String(value))) && isFinite(Number(value)) ? `${value}px` : String(value);

/** Runs `format` with the contents' style writes left unread (see the file's note); the writers answer what they set. */
export function formatWithoutReadBack<T>(contents: FormattedContents, format: () => T): T {
  const target = () => contents.content ?? contents.document.body;
  const own = WRITERS.map((name) => Object.getOwnPropertyDescriptor(contents, name));
  contents.css = (property, value, priority) => {
    const style = target()?.style;
    if (value) style?.setProperty(property, value, priority ? "important" : "");
    else style?.removeProperty(property);
    return value ?? "";
  };
  contents.width = (width) => {
    if (width) target()?.style.setProperty("width", asLength(width));
    return parseInt(String(width ?? ""), 10);
  };
  contents.height = (height) => {
    if (height) target()?.style.setProperty("height", asLength(height));
    return parseInt(String(height ?? ""), 10);
  };
  try {
    return format();
  } finally {
    WRITERS.forEach((name, at) => {
      const kept = own[at];
      if (kept) Object.defineProperty(contents, name, kept);
      else delete (contents as unknown as Record<string, unknown>)[name];
    });
  }
}
