// The built-in parsers and their registration. The reader page registers them once, before its first open.
// Each parser reports its own priority; the registry asks the highest first (pdf, then epub, mobi, fb2, cbz).
import type { ParserFactory } from "../core/model";
import { registry as sharedRegistry, type ParserRegistry } from "../core/registry";
import { createCbzParser } from "./cbz";
import { createEpubParser } from "./epub";
import { createFb2Parser } from "./fb2";
import { createMobiParser } from "./mobi";
import { createPdfParser } from "./pdf";

export const builtInParsers: readonly { name: string; factory: ParserFactory }[] = [
  { name: "epub", factory: createEpubParser },
  { name: "mobi", factory: createMobiParser },
  { name: "fb2", factory: createFb2Parser },
  { name: "pdf", factory: createPdfParser },
  { name: "cbz", factory: createCbzParser },
];

export function registerBuiltInParsers(registry: ParserRegistry = sharedRegistry): void {
  for (const { name, factory } of builtInParsers) registry.register(name, factory, factory().priority ?? 0);
}
