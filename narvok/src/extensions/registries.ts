// The extension host of one reader view: the commands extensions register, the typed setting values they keep,
// and the disposables their activations leave behind.
import {
  isPlainObject,
  requireText,
  validateManifest,
  validateSettingValue,
  type Disposable,
  type ExtensionManifest,
  type SettingContribution,
} from "./manifest";

export type CommandHandler = (...args: unknown[]) => unknown;

export interface ExtensionCommand {
  id: string;
  extensionId: string;
  manifest: ExtensionManifest;
  handler: CommandHandler;
}

export class ExtensionCommandRegistry {
  private readonly commands = new Map<string, ExtensionCommand>();

  registerExtensionCommand(manifest: ExtensionManifest, commandId: string, handler: CommandHandler): Disposable {
    validateManifest(manifest);
    requireText(commandId, "command id");
    if (typeof handler !== "function")
      throw new Error(`Narvok extension command "${commandId}" handler must be a function.`);
    const held = this.commands.get(commandId);
    if (held && held.extensionId !== manifest.id)
      throw new Error(`Narvok extension command "${commandId}" is already registered by "${held.extensionId}".`);
    const record: ExtensionCommand = { id: commandId, extensionId: manifest.id, manifest, handler };
    // A replaced command keeps its place in the registration order.
    this.commands.set(commandId, record);
    return {
      dispose: () => {
        if (this.commands.get(commandId) === record) this.commands.delete(commandId);
      },
    };
  }

  async executeCommand(id: string, ...args: unknown[]): Promise<unknown> {
    const record = this.commands.get(id);
    if (!record) throw new Error(`Narvok extension command "${id}" is not registered.`);
    return record.handler(...args);
  }

  hasCommand(id: string): boolean {
    return this.commands.has(id);
  }

  listCommands(): ExtensionCommand[] {
    return [...this.commands.values()];
  }

  unregisterCommand(id: string): void {
    this.commands.delete(id);
  }

  unregisterExtension(extensionId: string): number {
    let removed = 0;
    for (const [id, record] of this.commands) {
      if (record.extensionId !== extensionId) continue;
      this.commands.delete(id);
      removed++;
    }
    return removed;
  }

  clear(): void {
    this.commands.clear();
  }
}

export interface SettingInspection {
  extensionId: string;
  key: string;
  manifest: ExtensionManifest;
  contribution: SettingContribution;
  defaultValue?: unknown;
  value?: unknown;
  effectiveValue?: unknown;
}

const NUL = "\u0000";
const compositeKey = (extensionId: string, key: string) => `${extensionId}${NUL}${key}`;

export class ExtensionSettingsRegistry {
  private readonly extensions = new Map<string, ExtensionManifest>();
  private readonly values = new Map<string, unknown>();

  registerExtension(manifest: ExtensionManifest): Disposable {
    validateManifest(manifest);
    this.extensions.set(manifest.id, manifest);
    return {
      dispose: () => {
        if (this.extensions.get(manifest.id) === manifest) this.extensions.delete(manifest.id);
      },
    };
  }

  unregisterExtension(id: string): void {
    this.extensions.delete(id);
  }

  private contribution(extensionId: string, key: string): SettingContribution | undefined {
    const settings = this.extensions.get(extensionId)?.contributes?.settings;
    return settings && Object.hasOwn(settings, key) ? settings[key] : undefined;
  }

  get(extensionId: string, key: string, fallback?: unknown): unknown {
    const composite = compositeKey(extensionId, key);
    if (this.values.has(composite)) return this.values.get(composite);
    const contribution = this.contribution(extensionId, key);
    return contribution && "default" in contribution ? contribution.default : fallback;
  }

  update(extensionId: string, key: string, value: unknown): void {
    requireText(extensionId, "extension id");
    requireText(key, "setting key");
    const contribution = this.contribution(extensionId, key);
    if (contribution) validateSettingValue(extensionId, key, contribution, value);
    this.values.set(compositeKey(extensionId, key), value);
  }

  inspect(extensionId: string, key: string): SettingInspection | undefined {
    const manifest = this.extensions.get(extensionId);
    const contribution = this.contribution(extensionId, key);
    if (!manifest || !contribution) return undefined;
    const composite = compositeKey(extensionId, key);
    const stored = this.values.has(composite);
    const inspection: SettingInspection = { extensionId, key, manifest, contribution };
    if ("default" in contribution) inspection.defaultValue = contribution.default;
    inspection.value = stored ? this.values.get(composite) : undefined;
    inspection.effectiveValue = stored ? inspection.value : inspection.defaultValue;
    return inspection;
  }

  list(extensionId?: string): SettingInspection[] {
    const out: SettingInspection[] = [];
    for (const [id, manifest] of this.extensions) {
      if (extensionId !== undefined && id !== extensionId) continue;
      for (const key of Object.keys(manifest.contributes?.settings ?? {})) {
        const inspection = this.inspect(id, key);
        if (inspection) out.push(inspection);
      }
    }
    return out;
  }

  toJSON(): Record<string, Record<string, unknown>> {
    const out: Record<string, Record<string, unknown>> = {};
    for (const [composite, value] of this.values) {
      const [id, key] = [composite.slice(0, composite.indexOf(NUL)), composite.slice(composite.indexOf(NUL) + 1)];
      (out[id] ??= {})[key] = value;
    }
    return out;
  }

  load(snapshot: unknown): void {
    this.values.clear();
    if (!isPlainObject(snapshot)) return;
    for (const [id, entry] of Object.entries(snapshot)) {
      if (!isPlainObject(entry)) continue;
      for (const [key, value] of Object.entries(entry)) this.update(id, key, value);
    }
  }

  clearValues(extensionId?: string): void {
    if (extensionId === undefined) {
      this.values.clear();
      return;
    }
    for (const composite of [...this.values.keys()])
      if (composite.startsWith(extensionId + NUL)) this.values.delete(composite);
  }

  clear(): void {
    this.values.clear();
    this.extensions.clear();
  }
}

export class ExtensionSubscriptionRegistry {
  private readonly subscriptions = new Map<string, Disposable[]>();

  setExtensionSubscriptions(extensionId: string, disposables: readonly Disposable[]): void {
    this.deactivateExtension(extensionId);
    if (disposables.length > 0) this.subscriptions.set(extensionId, [...disposables]);
  }

  list(extensionId?: string): Disposable[] {
    if (extensionId !== undefined) return [...(this.subscriptions.get(extensionId) ?? [])];
    return [...this.subscriptions.values()].flat();
  }

  count(extensionId?: string): number {
    return this.list(extensionId).length;
  }

  deactivateExtension(extensionId: string): number {
    const list = this.subscriptions.get(extensionId);
    if (!list) return 0;
    this.subscriptions.delete(extensionId);
    disposeAll(list);
    return list.length;
  }

  clear(): void {
    const ids = [...this.subscriptions.keys()];
    let failures = 0;
    for (const id of ids) {
      try {
        this.deactivateExtension(id);
      } catch (error) {
        failures += (error as { failures?: number }).failures ?? 1;
      }
    }
    if (failures > 0) throw disposalError(failures);
  }
}

function disposalError(failures: number): Error {
  return Object.assign(new Error(`Failed to dispose ${failures} narvok extension subscription(s).`), { failures });
}

/** Disposes in reverse order, tries every one, and raises one error naming how many failed. */
export function disposeAll(list: readonly Disposable[]): void {
  let failures = 0;
  for (let i = list.length - 1; i >= 0; i--) {
    try {
      list[i]!.dispose();
    } catch {
      failures++;
    }
  }
  if (failures > 0) throw disposalError(failures);
}

export interface ExtensionHost {
  commands: ExtensionCommandRegistry;
  settings: ExtensionSettingsRegistry;
  subscriptions: ExtensionSubscriptionRegistry;
}

export const createExtensionHost = (): ExtensionHost => ({
  commands: new ExtensionCommandRegistry(),
  settings: new ExtensionSettingsRegistry(),
  subscriptions: new ExtensionSubscriptionRegistry(),
});
