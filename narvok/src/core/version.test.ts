// The runtime version follows the package version.
import { expect, it } from "vitest";
import pkg from "../../package.json";
import { NARVOK_RUNTIME_VERSION } from "./version";

it("is the package name and version", () => {
  expect(NARVOK_RUNTIME_VERSION).toBe(`${pkg.name}@${pkg.version}`);
});
