// @vitest-environment node
// The catalogues against the key list: every listed key in all three languages, no key outside the list, and each
// key with the placeholder names the list gives it. The keys still open and those kept beyond the list on purpose
// are named in messageKeyGaps.fixture.ts; a gap closed without striking it fails too, so the open lists can only
// shrink.
import { describe, expect, it } from "vitest";
import { errorMessageKeys } from "../errors/errorMessages";
import { LANGUAGES, messageCatalogues } from "./catalogues";
import { placeholdersOf } from "./i18n";
import { ERROR_KEY_COUNT, MESSAGE_KEYS_BY_NAMESPACE, PLACEHOLDERS_BY_KEY } from "./messageKeys.fixture";
import {
  ERROR_KEYS_BEYOND_THE_LIST,
  OPEN_PLACEHOLDER_KEYS,
  UNLISTED_KEYS,
  UNWRITTEN_KEYS,
  VIEW_KEYS_BEYOND_THE_LIST,
} from "./messageKeyGaps.fixture";

const errorKeys = Object.values(errorMessageKeys).filter(
  (key) => key.startsWith("errors.") && !ERROR_KEYS_BEYOND_THE_LIST.includes(key),
);
const listedKeys = [
  ...Object.entries(MESSAGE_KEYS_BY_NAMESPACE).flatMap(([namespace, names]) =>
    names.map((name) => `${namespace}.${name}`),
  ),
  ...errorKeys,
];

interface Comparison {
  missing: string[];
  unknown: string[];
  placeholders: string[];
}

/** What a catalogue lacks of the list, what it holds beyond it, and its keys whose placeholders differ. */
function compareWithList(
  catalogue: Readonly<Record<string, string>>,
  keys: readonly string[],
  placeholders: Readonly<Record<string, readonly string[]>>,
): Comparison {
  const listed = new Set(keys);
  const missing = keys.filter((key) => !(key in catalogue)).sort();
  const unknown = Object.keys(catalogue)
    .filter((key) => !listed.has(key))
    .sort();
  const differing = Object.keys(catalogue)
    .filter((key) => listed.has(key))
    .filter((key) => {
      const want = [...(placeholders[key] ?? [])].sort().join(",");
      return [...new Set(placeholdersOf(catalogue[key]))].sort().join(",") !== want;
    })
    .sort();
  return { missing, unknown, placeholders: differing };
}

describe("the key list", () => {
  it("has 1,040 keys in 43 namespaces, none twice", () => {
    expect(listedKeys).toHaveLength(1040);
    expect(new Set(listedKeys).size).toBe(1040);
    expect(Object.keys(MESSAGE_KEYS_BY_NAMESPACE)).toHaveLength(42);
    expect(errorKeys).toHaveLength(ERROR_KEY_COUNT);
    for (const key of Object.keys(PLACEHOLDERS_BY_KEY)) expect(listedKeys).toContain(key);
  });

  it.each([
    [
      "a catalogue that matches",
      { "a.one": "1", "a.two": "{count} 2" },
      { missing: [], unknown: [], placeholders: [] },
    ],
    ["a missing key", { "a.one": "1" }, { missing: ["a.two"], unknown: [], placeholders: [] }],
    [
      "a key of its own",
      { "a.one": "1", "a.two": "{count}", "a.mine": "x" },
      { missing: [], unknown: ["a.mine"], placeholders: [] },
    ],
    [
      "a placeholder renamed",
      { "a.one": "1", "a.two": "{n} 2" },
      { missing: [], unknown: [], placeholders: ["a.two"] },
    ],
    [
      "a placeholder added",
      { "a.one": "{x}", "a.two": "{count}" },
      { missing: [], unknown: [], placeholders: ["a.one"] },
    ],
  ])("finds %s", (_name, catalogue, expected) => {
    expect(compareWithList(catalogue, ["a.one", "a.two"], { "a.two": ["count"] })).toEqual(expected);
  });
});

describe.each(LANGUAGES)("the %s catalogue", (language) => {
  const found = compareWithList(messageCatalogues[language], listedKeys, PLACEHOLDERS_BY_KEY);

  it("holds every listed key but the open ones", () => {
    expect(found.missing).toEqual([...UNWRITTEN_KEYS].sort());
  });

  it("holds no key outside the list but the open ones and those kept on purpose", () => {
    const allowed = [...UNLISTED_KEYS, ...ERROR_KEYS_BEYOND_THE_LIST, ...Object.keys(VIEW_KEYS_BEYOND_THE_LIST)];
    expect(found.unknown).toEqual(allowed.sort());
  });

  it("fills each listed key with its own placeholder names", () => {
    expect(found.placeholders).toEqual([...OPEN_PLACEHOLDER_KEYS].sort());
  });
});
