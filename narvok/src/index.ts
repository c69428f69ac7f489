// The engine's public surface: the web interface imports the engine only through this file or through one of its
// two halves, "narvok/renderer" (layout, renderers, the reader view) and "narvok/parsers" (the parser runtime).
export * from "./renderer";
export * from "./parser-runtime";
