// Reducers for metadata values as parsers find them: lists where one value is wanted, language maps where text
// is wanted, and the many shapes a contributor arrives in.
import type { Contributor, DOMNodeLike } from "./model";

export function firstValue<T>(value: T | readonly T[] | null | undefined): T | undefined {
  if (value === null || value === undefined) return undefined;
  if (Array.isArray(value)) return value[0] as T | undefined;
  return value as T;
}

export function languageMapText(value: unknown): string | undefined {
  if (typeof value === "string") return value;
  if (value && typeof value === "object") {
    const keys = Object.keys(value);
    if (keys.length === 0) return undefined;
    const first = (value as Record<string, unknown>)[keys[0]!];
    return typeof first === "string" ? first : undefined;
  }
  return undefined;
}

export function nameText(value: unknown): string | undefined {
  if (typeof value === "string") return value;
  if (value && typeof value === "object" && "name" in value) {
    return languageMapText((value as { name: unknown }).name);
  }
  return languageMapText(value);
}

function contributorOf(entry: unknown): Contributor | undefined {
  if (entry === null || entry === undefined) return undefined;
  if (typeof entry === "string") return { name: entry };
  if (typeof entry !== "object") return undefined;
  const record = entry as { name?: unknown; sortAs?: unknown; role?: unknown };
  const name = typeof record.name === "string" ? record.name : languageMapText(record.name);
  const contributor: Contributor = { name: name ?? "" };
  const sortAs = typeof record.sortAs === "string" ? record.sortAs : languageMapText(record.sortAs);
  if (sortAs !== undefined) contributor.sortAs = sortAs;
  if (record.role !== undefined) contributor.role = record.role as Contributor["role"];
  return contributor;
}

export function contributors(value: unknown): Contributor[] | undefined {
  if (value === null || value === undefined) return undefined;
  const list = Array.isArray(value) ? value : [value];
  return list.map(contributorOf).filter((c): c is Contributor => c !== undefined);
}

/** A node's text with every run of XML white space folded to one space and trimmed. */
export function nodeText(node: DOMNodeLike | null | undefined): string {
  if (!node) return "";
  return (node.textContent ?? "").replace(/[\t\n\f\r ]+/g, " ").trim();
}
