// Extensions and book plugins: activating an extension inside its own scoped context (rolled back when activation
// fails), turning a reader's plugin entries into the book plugins they stand for, and the registry of the
// extensions installed on one reader view.
import type { Book } from "../core/model";
import { validateManifest, type Disposable, type ExtensionManifest } from "./manifest";
import {
  disposeAll,
  type CommandHandler,
  type ExtensionCommand,
  type ExtensionHost,
  type SettingInspection,
} from "./registries";

export type BookPlugin = (book: Book) => Book | Promise<Book>;
type PluginValue = BookPlugin | readonly BookPlugin[] | null | undefined | void;

export interface ExtensionContext {
  apiVersion: 1;
  extensionId: string;
  manifest: ExtensionManifest;
  subscriptions: Disposable[];
  commands: {
    registerCommand(id: string, handler: CommandHandler): Disposable;
    executeCommand(id: string, ...args: unknown[]): Promise<unknown>;
    hasCommand(id: string): boolean;
    listCommands(): ExtensionCommand[];
  };
  settings: {
    get(key: string, fallback?: unknown): unknown;
    update(key: string, value: unknown): void;
    inspect(key: string): SettingInspection | undefined;
    list(): SettingInspection[];
  };
}

export interface ReaderExtension {
  manifest: ExtensionManifest;
  activate?(context: ExtensionContext): PluginValue | Promise<PluginValue>;
  plugin?: PluginValue;
  plugins?: PluginValue;
}

export type PluginEntry = BookPlugin | ReaderExtension;

export const isReaderExtension = (value: unknown): value is ReaderExtension =>
  typeof value === "object" && value !== null && "manifest" in value;

const pluginsOf = (value: PluginValue): BookPlugin[] =>
  value === null || value === undefined ? [] : typeof value === "function" ? [value] : [...value];

/** Forgets what an earlier activation of the extension left: its subscriptions and its commands. */
function deactivate(id: string, host: ExtensionHost): void {
  try {
    host.subscriptions.deactivateExtension(id);
  } finally {
    host.commands.unregisterExtension(id);
  }
}

export async function activateExtension(
  extension: ReaderExtension,
  host: ExtensionHost,
): Promise<{ manifest: ExtensionManifest; plugins: BookPlugin[] }> {
  const manifest = validateManifest(extension.manifest);
  const id = manifest.id;
  deactivate(id, host);
  host.settings.registerExtension(manifest);
  const subscriptions: Disposable[] = [];
  const context: ExtensionContext = {
    apiVersion: 1,
    extensionId: id,
    manifest,
    subscriptions,
    commands: {
      registerCommand: (commandId, handler) => {
        const disposable = host.commands.registerExtensionCommand(manifest, commandId, handler);
        subscriptions.push(disposable);
        return disposable;
      },
      executeCommand: (commandId, ...args) => host.commands.executeCommand(commandId, ...args),
      hasCommand: (commandId) => host.commands.hasCommand(commandId),
      listCommands: () => host.commands.listCommands(),
    },
    settings: {
      get: (key, fallback) => host.settings.get(id, key, fallback),
      update: (key, value) => host.settings.update(id, key, value),
      inspect: (key) => host.settings.inspect(id, key),
      list: () => host.settings.list(id),
    },
  };
  let activated: PluginValue;
  try {
    activated = await extension.activate?.(context);
  } catch (error) {
    try {
      disposeAll(subscriptions);
    } finally {
      host.commands.unregisterExtension(id);
    }
    throw error;
  }
  host.subscriptions.setExtensionSubscriptions(id, subscriptions);
  return {
    manifest,
    plugins: [...pluginsOf(extension.plugin), ...pluginsOf(extension.plugins), ...pluginsOf(activated)],
  };
}

export async function resolvePlugins(entries: readonly PluginEntry[], host: ExtensionHost): Promise<BookPlugin[]> {
  const plugins: BookPlugin[] = [];
  for (const entry of entries) {
    if (isReaderExtension(entry)) plugins.push(...(await activateExtension(entry, host)).plugins);
    else if (typeof entry === "function") plugins.push(entry);
  }
  return plugins;
}

export async function applyPlugins(book: Book, entries: readonly PluginEntry[], host: ExtensionHost): Promise<Book> {
  let current = book;
  for (const plugin of await resolvePlugins(entries, host)) current = await plugin(current);
  return current;
}

export interface ContributionRecord {
  extensionId: string;
  manifest: ExtensionManifest;
  contribution: unknown;
}

export interface ExtensionContributions {
  commands: ContributionRecord[];
  panels: ContributionRecord[];
  tools: ContributionRecord[];
  settings: (ContributionRecord & { key: string })[];
}

export class ExtensionRegistry {
  private readonly extensions = new Map<string, ReaderExtension>();

  install(extension: ReaderExtension, options: { replace?: boolean } = {}): void {
    const id = validateManifest(extension.manifest).id;
    if (this.extensions.has(id) && !options.replace) throw new Error(`Narvok extension "${id}" is already installed.`);
    this.extensions.set(id, extension);
  }

  uninstall(id: string): boolean {
    return this.extensions.delete(id);
  }

  get(id: string): ReaderExtension | undefined {
    return this.extensions.get(id);
  }

  has(id: string): boolean {
    return this.extensions.has(id);
  }

  list(): ReaderExtension[] {
    return [...this.extensions.values()];
  }

  manifests(): ExtensionManifest[] {
    return this.list().map((e) => e.manifest);
  }

  contributions(): ExtensionContributions {
    const out: ExtensionContributions = { commands: [], panels: [], tools: [], settings: [] };
    for (const manifest of this.manifests()) {
      const c = manifest.contributes ?? {};
      const base = { extensionId: manifest.id, manifest };
      for (const kind of ["commands", "panels", "tools"] as const)
        for (const contribution of c[kind] ?? []) out[kind].push({ ...base, contribution });
      for (const [key, contribution] of Object.entries(c.settings ?? {}))
        out.settings.push({ ...base, key, contribution });
    }
    return out;
  }

  getPlugins(host: ExtensionHost): Promise<BookPlugin[]> {
    return resolvePlugins(this.list(), host);
  }

  clear(): void {
    this.extensions.clear();
  }
}
