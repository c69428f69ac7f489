// The engine's two halves, loaded on demand and kept for the life of the interface: the renderer side (layout,
// renderers, the reader view) and the parser runtime (the built-in parsers, registered exactly once). A book taken
// from the parse cache, and every TXT book, never loads the parser runtime; a PDF loads neither.
import { CACHEABLE_FORMATS } from "./parseCache";

type RendererModule = typeof import("narvok/renderer");
type ParserModule = typeof import("narvok/parsers");

let renderer: Promise<RendererModule> | undefined;
let parsers: Promise<ParserModule> | undefined;

export function loadRendererModule(): Promise<RendererModule> {
  renderer ??= import("narvok/renderer").catch((error) => {
    renderer = undefined;
    throw error;
  });
  return renderer;
}

export function loadParserRuntime(): Promise<ParserModule> {
  parsers ??= import("narvok/parsers")
    .then((module) => {
      module.registerBuiltInParsers();
      return module;
    })
    .catch((error) => {
      parsers = undefined;
      throw error;
    });
  return parsers;
}

export async function preloadNarvokReaderRuntime(format: string): Promise<void> {
  const upper = format.toUpperCase();
  if (upper === "PDF") return;
  const loads: Promise<unknown>[] = [loadRendererModule()];
  if (upper !== "TXT" && !CACHEABLE_FORMATS.has(upper)) loads.push(loadParserRuntime());
  await Promise.all(loads);
}
