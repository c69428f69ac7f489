// Test harness of the roaming preference store: windows of one installation on a shared fake storage, a shared
// fake lock manager and one fake host that keeps the owner's preference document.
import { FakeHostHub } from "./fakeHost";
import { FakeLockManager, SharedStorageArea } from "./fakeWindows";
import {
  type RoamingPreferenceStore,
  type RoamingStoreEnvironment,
  createRoamingPreferenceStore,
} from "../src/preferences/roamingPreferenceStore";

export interface TestWindow {
  store: RoamingPreferenceStore;
  target: EventTarget;
  storage: Storage;
  failures: Set<string>;
  syncTriggers: number[];
  heard: [string, unknown][];
}

export class TestInstallation {
  readonly area = new SharedStorageArea();
  readonly locks = new FakeLockManager();
  readonly hub = new FakeHostHub();
  /** The host's preference document; undefined until the first initialization or write. */
  document: Record<string, unknown> | undefined;
  /** Make the host refuse the next n writes with this text. */
  refuseWrites = 0;
  saves: { field: string; value: unknown; fieldClocks: Record<string, number>; at: number }[] = [];
  loads = 0;

  constructor() {
    this.hub.handler = (command, args) => {
      switch (command) {
        case "save_roaming_preference_field": {
          if (this.refuseWrites > 0) {
            this.refuseWrites -= 1;
            return Promise.reject("数据库正忙，请稍后重试");
          }
          const { field, value, fieldClocks } = args as {
            field: string;
            value: unknown;
            fieldClocks: Record<string, number>;
          };
          this.saves.push({ field, value, fieldClocks, at: Date.now() });
          this.document = { ...(this.document ?? {}), [field]: value };
          return null;
        }
        case "load_roaming_preferences":
          this.loads += 1;
          return { ...(this.document ?? {}) };
        case "initialize_roaming_preferences":
          this.document ??= { ...(args.values as Record<string, unknown>) };
          return { ...this.document };
        case "trigger_reader_sync":
          return null;
        default:
          return Promise.reject(`unknown command ${command}`);
      }
    };
  }

  openWindow(label: string, options: { host?: boolean; locks?: boolean } = {}): TestWindow {
    const target = new EventTarget();
    const storage = this.area.view(target);
    const host = this.hub.windowHost(label);
    const failures = new Set<string>();
    const syncTriggers: number[] = [];
    const withHost = options.host ?? true;
    const env: RoamingStoreEnvironment = {
      storage,
      locks: options.locks === false ? undefined : (this.locks as unknown as LockManager),
      target,
      hostAvailable: () => withHost,
      invoke: (command, args = {}) => host.invoke(command, args) as Promise<never>,
      listen: async (event, handler) => host.listen(event, (payload) => handler({ event, id: 0, payload })),
      emit: async (event, payload) => {
        await host.emit(event, payload);
      },
      setLocalSaveFailure: (key, failing) => (failing ? failures.add(key) : failures.delete(key)),
      scheduleSyncTrigger: (delay) => syncTriggers.push(Date.now() + delay),
      now: () => Date.now(),
      random: Math.random,
    };
    const window: TestWindow = {
      store: createRoamingPreferenceStore(env),
      target,
      storage,
      failures,
      syncTriggers,
      heard: [],
    };
    return window;
  }

  /** The events "reader-roaming-preference-changed" as every window received them. */
  recordEvents(): unknown[] {
    const seen: unknown[] = [];
    this.hub.windowHost("observer").listen("reader-roaming-preference-changed", (payload) => seen.push(payload));
    return seen;
  }
}
