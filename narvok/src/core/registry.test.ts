// The registry's choice of parser, and the error kinds the engine reports through it.
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  AdapterRequiredError,
  CorruptedFileError,
  EBookError,
  ParseError,
  UnsupportedFormatError,
  UnsupportedInputError,
} from "./errors";
import { isNarvokDebugEnabled, narvokDebugLog } from "./debug";
import type { Book, BookParser } from "./model";
import { ParserRegistry } from "./registry";

function parser(name: string, accepts: boolean, priority?: number): BookParser {
  return {
    priority,
    canParse: async () => accepts,
    parse: async () => ({ sections: [], metadata: { title: name } }) as Book,
  };
}

describe("ParserRegistry", () => {
  it("asks higher priorities first and breaks ties by registration order, even after re-registering", async () => {
    const r = new ParserRegistry();
    r.register("low", () => parser("low", true, 1));
    r.register("first", () => parser("first", true, 5));
    r.register("second", () => parser("second", true, 5));
    r.register("first", () => parser("first-again", true, 5));
    expect(r.list()).toEqual(["low", "first", "second"]);
    const book = await r.open("book.any");
    expect(book.metadata?.title).toBe("first-again");
  });

  it("calls a factory once at registration only when no priority is given", () => {
    const r = new ParserRegistry();
    const withoutPriority = vi.fn(() => parser("a", true, 3));
    const withPriority = vi.fn(() => parser("b", true));
    r.register("a", withoutPriority);
    r.register("b", withPriority, 7);
    expect(withoutPriority).toHaveBeenCalledTimes(1);
    expect(withPriority).not.toHaveBeenCalled();
  });

  it("gives each candidate a fresh instance and skips parsers that refuse", async () => {
    const r = new ParserRegistry();
    const factory = vi.fn(() => parser("yes", true));
    r.register("no", () => parser("no", false), 9);
    r.register("yes", factory, 1);
    const a = await r.detect("x");
    const b = await r.detect("x");
    expect(a).not.toBeNull();
    expect(a).not.toBe(b);
    expect(r.get("missing")).toBeUndefined();
    r.unregister("yes");
    expect(await r.detect("x")).toBeNull();
  });

  it("fails with UNSUPPORTED_FORMAT when nothing accepts, and lets canParse and parse failures through", async () => {
    const empty = new ParserRegistry();
    await expect(empty.open("x")).rejects.toMatchObject({
      code: "UNSUPPORTED_FORMAT",
      message: "Unsupported file format",
    });

    const failing = new ParserRegistry();
    failing.register("broken", () => ({ canParse: async () => Promise.reject(new Error("probe")), parse: vi.fn() }), 1);
    await expect(failing.detect("x")).rejects.toThrow("probe");

    const corrupt = new ParserRegistry();
    const error = new CorruptedFileError("bad header", "mobi");
    corrupt.register("mobi", () => ({ canParse: async () => true, parse: () => Promise.reject(error) }), 1);
    await expect(corrupt.open("x")).rejects.toBe(error);
  });
});

describe("engine errors", () => {
  it.each([
    [new ParseError("no body", "fb2"), "ParseError", "PARSE_ERROR", "no body", "fb2"],
    [
      new UnsupportedFormatError(),
      "UnsupportedFormatError",
      "UNSUPPORTED_FORMAT",
      "Unsupported file format",
      undefined,
    ],
    [new CorruptedFileError("cut short", "zip"), "CorruptedFileError", "CORRUPTED_FILE", "cut short", "zip"],
    [
      new AdapterRequiredError("domAdapter and urlFactory"),
      "AdapterRequiredError",
      "ADAPTER_REQUIRED",
      "domAdapter and urlFactory is required but was not provided in ParserOptions",
      undefined,
    ],
    [new UnsupportedInputError(), "UnsupportedInputError", "UNSUPPORTED_INPUT", "Input type not supported", undefined],
  ])("%s carries its name, code and message", (error, name, code, message, format) => {
    expect(error).toBeInstanceOf(EBookError);
    expect(error).toBeInstanceOf(Error);
    expect(error.name).toBe(name);
    expect(error.code).toBe(code);
    expect(error.message).toBe(message);
    expect((error as { format?: string }).format).toBe(format);
  });
});

describe("debug switch", () => {
  afterEach(() => {
    delete (globalThis as Record<string, unknown>)["__NARVOK_DEBUG__"];
  });

  it("logs only when the global is exactly true", () => {
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    (globalThis as Record<string, unknown>)["__NARVOK_DEBUG__"] = "true";
    narvokDebugLog("zip", "read");
    expect(isNarvokDebugEnabled()).toBe(false);
    expect(log).not.toHaveBeenCalled();

    (globalThis as Record<string, unknown>)["__NARVOK_DEBUG__"] = true;
    narvokDebugLog("zip", "read");
    narvokDebugLog("browser", "done", { ms: 3 });
    expect(log.mock.calls).toEqual([
      ["[narvok:zip] read", {}],
      ["[narvok:browser] done", { ms: 3 }],
    ]);
  });
});
