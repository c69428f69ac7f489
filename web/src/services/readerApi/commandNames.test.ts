// @vitest-environment node
import { describe, expect, it } from "vitest";
import { WEB_COMMANDS } from "./commandNames";

// Every source file of the web interface except the tests, as text.
const sources = import.meta.glob(["../../**/*.ts", "../../**/*.tsx", "!../../**/*.test.ts", "!../../**/*.test.tsx"], {
  query: "?raw",
  import: "default",
  eager: true,
}) as Record<string, string>;

const INVOCATION = /\b(?:hostCommand|invokeHost|invoke)\s*(?:<[^(]*>)?\(\s*"([a-z0-9_]+)"/g;

describe("the commands the web interface calls", () => {
  it("are 102 distinct host command names, listed in order", () => {
    expect(WEB_COMMANDS).toHaveLength(102);
    expect(new Set(WEB_COMMANDS).size).toBe(102);
    expect([...WEB_COMMANDS]).toEqual([...WEB_COMMANDS].sort());
    for (const name of WEB_COMMANDS) expect(name).toMatch(/^[a-z][a-z0-9]*(_[a-z0-9]+)+$/);
    for (const never of [
      "update_publication_metadata",
      "import_publications",
      "show_library_window",
      "pause_reader_transfer",
      "resume_reader_transfer",
      "upload_reader_private_image",
    ]) {
      expect(WEB_COMMANDS).not.toContain(never);
    }
  });

  it("are exactly the names the wrappers and the preference store invoke", () => {
    const invoked = new Map<string, string[]>();
    for (const [file, text] of Object.entries(sources)) {
      for (const match of text.matchAll(INVOCATION)) {
        invoked.set(match[1], [...(invoked.get(match[1]) ?? []), file]);
      }
    }
    const hostCommands = [...invoked.keys()].filter((name) => !name.startsWith("plugin:")).sort();
    expect(hostCommands).toEqual([...WEB_COMMANDS]);
  });
});
