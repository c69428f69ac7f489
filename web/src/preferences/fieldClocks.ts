// Per-leaf clocks of a preference value, so that the host can merge changes made on several devices leaf by leaf.
// A plain object with members is descended into (paths joined with "."); everything else is one leaf.

export type FieldClocks = Record<string, number>;

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return false;
  const prototype = Object.getPrototypeOf(value);
  return prototype === Object.prototype || prototype === null;
}

/** Leaf path → the leaf's JSON text. No value has no leaves. */
export function flattenLeaves(
  value: unknown,
  prefix = "",
  leaves: Map<string, string> = new Map(),
): Map<string, string> {
  if (value === undefined) return leaves;
  if (isPlainObject(value) && Object.keys(value).length > 0) {
    for (const [name, member] of Object.entries(value)) {
      flattenLeaves(member, prefix === "" ? name : `${prefix}.${name}`, leaves);
    }
  } else {
    leaves.set(prefix, JSON.stringify(value) ?? "null");
  }
  return leaves;
}

/**
 * The clocks after a change at time t: every leaf that differs (or exists on one side only) gets max(t, its
 * previous clock + 1); every other clock stays, also those of paths that no longer exist.
 */
export function advanceFieldClocks(oldValue: unknown, newValue: unknown, clocks: FieldClocks, t: number): FieldClocks {
  const before = flattenLeaves(oldValue);
  const after = flattenLeaves(newValue);
  const result: FieldClocks = { ...clocks };
  for (const path of new Set([...before.keys(), ...after.keys()])) {
    if (before.get(path) !== after.get(path)) result[path] = Math.max(t, (clocks[path] ?? 0) + 1);
  }
  return result;
}
