// The engine's public surface: the web interface imports the engine only through this file or through one of its
// two halves, "narvok/renderer" (layout, renderers, the reader view) and "narvok/parsers" (the parser runtime),
// or the small "narvok/text" (the case fold of search, for pages that do not load the engine).
export * from "./renderer";
export * from "./parser-runtime";
