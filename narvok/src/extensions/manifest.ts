// Extension manifests: what an extension declares it contributes (commands, panels, tools, typed settings), and
// the checks every registry entry point runs on a manifest before it trusts it. The messages are the engine's own.

export type SettingType = "string" | "number" | "integer" | "boolean" | "array" | "object";

export interface SettingContribution {
  type: SettingType;
  default?: unknown;
  enum?: unknown[];
  [key: string]: unknown;
}

export interface ContributionItem {
  id: string;
  title: string;
  [key: string]: unknown;
}

export interface ExtensionManifest {
  id: string;
  name: string;
  version: string;
  contributes?: {
    commands?: ContributionItem[];
    panels?: ContributionItem[];
    tools?: ContributionItem[];
    settings?: Record<string, SettingContribution>;
  };
}

export interface Disposable {
  dispose(): void;
}

export const CONTRIBUTION_KINDS = ["commands", "panels", "tools"] as const;
export type ContributionKind = (typeof CONTRIBUTION_KINDS)[number];

const SETTING_TYPES = new Set<string>(["string", "number", "integer", "boolean", "array", "object"]);

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null;
export const isPlainObject = (value: unknown): value is Record<string, unknown> =>
  isObject(value) && !Array.isArray(value);

export function requireText(value: unknown, field: string): string {
  if (typeof value !== "string" || value.trim() === "")
    throw new Error(`Narvok extension manifest field "${field}" must be a non-empty string.`);
  return value;
}

export function validateManifest(manifest: unknown): ExtensionManifest {
  if (!isObject(manifest)) throw new Error("Narvok extension manifest must be an object.");
  const id = requireText(manifest["id"], "id");
  requireText(manifest["name"], "name");
  requireText(manifest["version"], "version");
  const contributes = manifest["contributes"];
  if (contributes === undefined) return manifest as unknown as ExtensionManifest;
  if (!isObject(contributes)) throw new Error(`Narvok extension "${id}" contributions must be an object.`);
  for (const kind of CONTRIBUTION_KINDS) {
    const list = contributes[kind];
    if (list === undefined) continue;
    if (!Array.isArray(list)) throw new Error(`Narvok extension "${id}" ${kind} contribution must be an array.`);
    list.forEach((entry, index) => {
      if (!isObject(entry)) throw new Error(`Narvok extension "${id}" ${kind}[${index}] must be an object.`);
      requireText(entry["id"], `contributes.${kind}[${index}].id`);
      requireText(entry["title"], `contributes.${kind}[${index}].title`);
    });
  }
  const settings = contributes["settings"];
  if (settings !== undefined) {
    if (!isPlainObject(settings)) throw new Error(`Narvok extension "${id}" settings contribution must be an object.`);
    for (const [key, setting] of Object.entries(settings)) {
      requireText(key, `contributes.settings key for ${id}`);
      if (!isObject(setting)) throw new Error(`Narvok extension "${id}" setting "${key}" must be an object.`);
      if (typeof setting["type"] !== "string" || !SETTING_TYPES.has(setting["type"]))
        throw new Error(`Narvok extension "${id}" setting "${key}" has unsupported type "${String(setting["type"])}".`);
    }
  }
  return manifest as unknown as ExtensionManifest;
}

function matchesType(type: SettingType, value: unknown): boolean {
  switch (type) {
    case "string":
      return typeof value === "string";
    case "number":
      return typeof value === "number" && Number.isFinite(value);
    case "integer":
      return typeof value === "number" && Number.isInteger(value);
    case "boolean":
      return typeof value === "boolean";
    case "array":
      return Array.isArray(value);
    case "object":
      return isPlainObject(value);
  }
}

export function validateSettingValue(id: string, key: string, setting: SettingContribution, value: unknown): void {
  if (!matchesType(setting.type, value))
    throw new Error(`Narvok extension "${id}" setting "${key}" must be ${setting.type}.`);
  if (Array.isArray(setting.enum) && setting.enum.length > 0 && !setting.enum.some((v) => Object.is(v, value)))
    throw new Error(`Narvok extension "${id}" setting "${key}" must be one of its declared enum values.`);
}
