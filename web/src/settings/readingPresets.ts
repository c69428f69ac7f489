// Named snapshots of the ebook or comic reading preferences, kept per kind in this installation's local storage.
// Every operation re-reads the list first, so that a change made meanwhile in the other window is not lost.
import { STORAGE_KEYS } from "../bridge/windowEvents";
import { type ReadingKind, normalizeReadingPreferences } from "./readingPreferences";

export const MAX_PRESETS = 20;
export const MAX_PRESET_NAME = 40;

export interface ReadingPreset {
  id: string;
  name: string;
  value: Record<string, unknown>;
}

export type PresetError = "upgrade.presets.duplicate" | "upgrade.presets.limit" | "upgrade.presets.saveFailed";
export type PresetResult =
  | { presets: ReadingPreset[]; error?: undefined }
  | { presets?: undefined; error: PresetError };

export function presetsKey(kind: ReadingKind): string {
  return STORAGE_KEYS.presetsPrefix + kind;
}

function isPreset(entry: unknown): entry is ReadingPreset {
  if (entry === null || typeof entry !== "object" || Array.isArray(entry)) return false;
  const { id, name, value } = entry as Record<string, unknown>;
  return (
    typeof id === "string" &&
    typeof name === "string" &&
    name.length <= MAX_PRESET_NAME &&
    value !== null &&
    typeof value === "object" &&
    !Array.isArray(value)
  );
}

export function readPresets(kind: ReadingKind): ReadingPreset[] {
  try {
    const parsed: unknown = JSON.parse(window.localStorage.getItem(presetsKey(kind)) ?? "[]");
    if (!Array.isArray(parsed)) return [];
    return parsed
      .filter(isPreset)
      .slice(0, MAX_PRESETS)
      .map(({ id, name, value }) => ({ id, name, value }));
  } catch {
    return [];
  }
}

function write(kind: ReadingKind, presets: ReadingPreset[]): PresetResult {
  try {
    window.localStorage.setItem(presetsKey(kind), JSON.stringify(presets));
    return { presets };
  } catch {
    return { error: "upgrade.presets.saveFailed" };
  }
}

function newId(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  return `${Date.now().toString(16)}-${Math.random().toString(16).slice(2)}`;
}

/** Undefined: an empty name, nothing to do. */
export function savePreset(kind: ReadingKind, name: string, value: unknown): PresetResult | undefined {
  const trimmed = name.trim().slice(0, MAX_PRESET_NAME);
  if (trimmed === "") return undefined;
  const presets = readPresets(kind);
  if (presets.some((preset) => preset.name === trimmed)) return { error: "upgrade.presets.duplicate" };
  if (presets.length >= MAX_PRESETS) return { error: "upgrade.presets.limit" };
  const record = normalizeReadingPreferences(kind, value) as unknown as Record<string, unknown>;
  return write(kind, [...presets, { id: newId(), name: trimmed, value: record }]);
}

export function renamePreset(kind: ReadingKind, id: string, name: string): PresetResult {
  const trimmed = name.trim().slice(0, MAX_PRESET_NAME);
  const presets = readPresets(kind);
  if (trimmed === "" || presets.some((preset) => preset.id !== id && preset.name === trimmed)) {
    return { error: "upgrade.presets.duplicate" };
  }
  return write(
    kind,
    presets.map((preset) => (preset.id === id ? { ...preset, name: trimmed } : preset)),
  );
}

export function deletePreset(kind: ReadingKind, id: string): PresetResult {
  return write(
    kind,
    readPresets(kind).filter((preset) => preset.id !== id),
  );
}
