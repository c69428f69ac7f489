// The parser registry: picks the parser for an input and opens it. Parsers are asked in descending priority and,
// on equal priority, in registration order; every candidate is a fresh instance from its factory, so parsers may
// keep per-open state. The page fills the shared `registry` once when the parser runtime loads.
import { UnsupportedFormatError } from "./errors";
import type { Book, BookInput, BookParser, ParserFactory, ParserOptions } from "./model";

interface RegistryEntry {
  factory: ParserFactory;
  priority: number;
}

export class ParserRegistry {
  // A Map keeps insertion order, and replacing a key keeps its first place: the tie-break rule relies on both.
  private readonly entries = new Map<string, RegistryEntry>();

  register(name: string, factory: ParserFactory, priority?: number): void {
    const resolved = priority ?? factory().priority ?? 0;
    this.entries.set(name, { factory, priority: resolved });
  }

  unregister(name: string): void {
    this.entries.delete(name);
  }

  get(name: string): BookParser | undefined {
    return this.entries.get(name)?.factory();
  }

  list(): string[] {
    return [...this.entries.keys()];
  }

  async detect(input: BookInput): Promise<BookParser | null> {
    // Array.prototype.sort is stable, so equal priorities stay in registration order.
    const ordered = [...this.entries.values()].sort((a, b) => b.priority - a.priority);
    for (const entry of ordered) {
      const parser = entry.factory();
      if (await parser.canParse(input)) return parser;
    }
    return null;
  }

  async open(input: BookInput, options: ParserOptions = {}): Promise<Book> {
    const parser = await this.detect(input);
    if (!parser) throw new UnsupportedFormatError();
    return parser.parse(input, options);
  }
}

export const registry = new ParserRegistry();
