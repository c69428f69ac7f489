// The extension system: manifest checks, scoped commands, typed settings, subscriptions and activation rollback.
import { describe, expect, it, vi } from "vitest";
import { activateExtension, applyPlugins, type ReaderExtension } from "./activation";
import { validateManifest, type ExtensionManifest } from "./manifest";
import {
  createExtensionHost,
  ExtensionCommandRegistry,
  ExtensionSettingsRegistry,
  ExtensionSubscriptionRegistry,
} from "./registries";

const manifest = (id: string, extra: Partial<ExtensionManifest> = {}): ExtensionManifest => ({
  id,
  name: `${id} name`,
  version: "1.0.0",
  ...extra,
});

describe("manifests", () => {
  it.each([
    [null, "Narvok extension manifest must be an object."],
    [{ id: " ", name: "n", version: "1" }, 'Narvok extension manifest field "id" must be a non-empty string.'],
    [{ id: "x", name: "n", version: "1", contributes: 3 }, 'Narvok extension "x" contributions must be an object.'],
    [
      { id: "x", name: "n", version: "1", contributes: { tools: {} } },
      'Narvok extension "x" tools contribution must be an array.',
    ],
    [
      { id: "x", name: "n", version: "1", contributes: { panels: [7] } },
      'Narvok extension "x" panels[0] must be an object.',
    ],
    [
      { id: "x", name: "n", version: "1", contributes: { commands: [{ id: "c", title: "" }] } },
      'Narvok extension manifest field "contributes.commands[0].title" must be a non-empty string.',
    ],
    [
      { id: "x", name: "n", version: "1", contributes: { settings: [] } },
      'Narvok extension "x" settings contribution must be an object.',
    ],
    [
      { id: "x", name: "n", version: "1", contributes: { settings: { s: { type: "date" } } } },
      'Narvok extension "x" setting "s" has unsupported type "date".',
    ],
  ])("refuses %j", (value, message) => {
    expect(() => validateManifest(value)).toThrow(message);
  });
});

describe("commands", () => {
  it("replaces a command within one extension, refuses it across extensions, and an old disposable stays harmless", async () => {
    const commands = new ExtensionCommandRegistry();
    const old = commands.registerExtensionCommand(manifest("a"), "go", () => 1);
    commands.registerExtensionCommand(manifest("a"), "go", () => 2);
    expect(() => commands.registerExtensionCommand(manifest("b"), "go", () => 3)).toThrow(
      'Narvok extension command "go" is already registered by "a".',
    );
    old.dispose();
    expect(await commands.executeCommand("go")).toBe(2);
    await expect(commands.executeCommand("nope")).rejects.toThrow('Narvok extension command "nope" is not registered.');
    expect(() => commands.registerExtensionCommand(manifest("a"), "bad", 5 as never)).toThrow(
      'Narvok extension command "bad" handler must be a function.',
    );
  });
});

describe("settings", () => {
  const typed = manifest("typed", {
    contributes: { settings: { count: { type: "integer", default: 3 }, mode: { type: "string", enum: ["a", "b"] } } },
  });

  it("checks values against their declared types and enums", () => {
    const settings = new ExtensionSettingsRegistry();
    settings.registerExtension(typed);
    expect(() => settings.update("typed", "count", 1.5)).toThrow(
      'Narvok extension "typed" setting "count" must be integer.',
    );
    expect(() => settings.update("typed", "mode", "c")).toThrow(
      'Narvok extension "typed" setting "mode" must be one of its declared enum values.',
    );
    expect(settings.get("typed", "count")).toBe(3);
    expect(settings.inspect("typed", "count")).toMatchObject({ value: undefined, defaultValue: 3, effectiveValue: 3 });
    settings.update("typed", "count", 2);
    settings.update("typed", "free", { any: "thing" });
    expect(settings.toJSON()).toEqual({ typed: { count: 2, free: { any: "thing" } } });
  });

  it("clears every value on load and skips snapshot entries that are not objects", () => {
    const settings = new ExtensionSettingsRegistry();
    settings.registerExtension(typed);
    settings.update("typed", "count", 2);
    settings.load({ typed: [1, 2], other: { k: true } });
    expect(settings.toJSON()).toEqual({ other: { k: true } });
    expect(() => settings.load({ typed: { count: "x" } })).toThrow("must be integer");
  });
});

describe("subscriptions and activation", () => {
  it("tries every disposal and raises one error naming the failures", () => {
    const subscriptions = new ExtensionSubscriptionRegistry();
    const order: number[] = [];
    subscriptions.setExtensionSubscriptions("x", [
      { dispose: () => (order.push(1), undefined) },
      {
        dispose: () => (
          order.push(2),
          (() => {
            throw new Error("a");
          })()
        ),
      },
      {
        dispose: () => (
          order.push(3),
          (() => {
            throw new Error("b");
          })()
        ),
      },
    ]);
    expect(() => subscriptions.deactivateExtension("x")).toThrow(
      "Failed to dispose 2 narvok extension subscription(s).",
    );
    expect(order).toEqual([3, 2, 1]);
    expect(subscriptions.count()).toBe(0);
  });

  it("leaves no commands behind when activation throws, and passes books through the plugins it returns", async () => {
    const host = createExtensionHost();
    const failing: ReaderExtension = {
      manifest: manifest("broken"),
      activate: (context) => {
        context.commands.registerCommand("one", () => 1);
        context.commands.registerCommand("two", () => 2);
        throw new Error("activation failed");
      },
    };
    await expect(activateExtension(failing, host)).rejects.toThrow("activation failed");
    expect(host.commands.listCommands()).toEqual([]);

    const dispose = vi.fn();
    const working: ReaderExtension = {
      manifest: manifest("titler"),
      plugin: (book) => ({ ...book, dir: "rtl" }),
      activate: (context) => {
        context.subscriptions.push({ dispose });
        return (book) => ({ ...book, metadata: { title: "From plugin" } });
      },
    };
    const book = await applyPlugins({ sections: [] }, [working, (b) => ({ ...b, toc: [] })], host);
    expect(book).toEqual({ sections: [], dir: "rtl", metadata: { title: "From plugin" }, toc: [] });
    await activateExtension(working, host);
    expect(dispose).toHaveBeenCalledTimes(1);
    expect(host.subscriptions.count("titler")).toBe(1);
  });
});
