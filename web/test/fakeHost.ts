// A stand-in for the object the desktop shell injects: commands answered by a handler the test gives, events
// delivered to every listener (as the shell delivers them to every window), and a log of every call.
import type { BrelmHost } from "../src/bridge/hostObject";

export type CommandHandler = (command: string, args: Record<string, unknown>) => unknown | Promise<unknown>;

export interface FakeHost extends BrelmHost {
  calls: { command: string; args: Record<string, unknown>; at: number }[];
  emitted: { event: string; payload: unknown }[];
  handler: CommandHandler;
  /** Delivers an event as the host would, to every listener of this fake. */
  deliver(event: string, payload: unknown): void;
  listenerCount(event: string): number;
}

/** A fake host shared by several windows: each window gets its own object, events reach all of them. */
export class FakeHostHub {
  private readonly listeners = new Map<string, Set<(message: unknown) => void>>();
  handler: CommandHandler = () => null;
  readonly calls: { window: string; command: string; args: Record<string, unknown>; at: number }[] = [];

  deliver(event: string, payload: unknown): void {
    for (const listener of [...(this.listeners.get(event) ?? [])]) listener(payload);
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  windowHost(windowLabel: string): FakeHost {
    const hub = this;
    const host: FakeHost = {
      windowLabel,
      calls: [],
      emitted: [],
      get handler() {
        return hub.handler;
      },
      set handler(value: CommandHandler) {
        hub.handler = value;
      },
      async invoke(command, given) {
        // Arguments already written as UTF-8 JSON reach the handler as the host reads them.
        const args =
          Object.prototype.toString.call(given) === "[object ArrayBuffer]"
            ? (JSON.parse(new TextDecoder().decode(given as ArrayBuffer)) as Record<string, unknown>)
            : (given as Record<string, unknown>);
        const call = { command, args, at: Date.now() };
        host.calls.push(call);
        hub.calls.push({ window: windowLabel, ...call });
        return hub.handler(command, args);
      },
      listen(event, handler) {
        let set = hub.listeners.get(event);
        if (!set) hub.listeners.set(event, (set = new Set()));
        const wrapped = (message: unknown) => handler(message);
        set.add(wrapped);
        return () => {
          set.delete(wrapped);
        };
      },
      emit(event, payload) {
        host.emitted.push({ event, payload });
        hub.deliver(event, payload);
        return Promise.resolve();
      },
      deliver: (event, payload) => hub.deliver(event, payload),
      listenerCount: (event) => hub.listenerCount(event),
    };
    return host;
  }
}

/** Installs a fake host in this page (one window) and gives it. */
export function installFakeHost(handler: CommandHandler = () => null, windowLabel = "main"): FakeHost {
  const hub = new FakeHostHub();
  hub.handler = handler;
  const host = hub.windowHost(windowLabel);
  window.__BRELM_HOST__ = host;
  return host;
}

export function removeFakeHost(): void {
  delete window.__BRELM_HOST__;
}

/** The dispatcher's refusal while the application state is not yet registered. */
export const NOT_MANAGED =
  "state not managed for field `state` on command `list_publications`. You must call `.manage()` before using this command";
