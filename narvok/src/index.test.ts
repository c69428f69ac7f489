// The public surface loads without a DOM (the page loads the engine before any document work) and registers
// the built-in parsers on the shared registry.
import { expect, it } from "vitest";
import * as narvok from "./index";

it("loads without a DOM and fills the shared registry once asked", () => {
  expect(typeof document).toBe("undefined");
  narvok.registerBuiltInParsers();
  expect(narvok.registry.list()).toEqual(["epub", "mobi", "fb2", "pdf", "cbz"]);
  expect(narvok.NARVOK_RUNTIME_VERSION).toBe("narvok@0.8.0");
});
