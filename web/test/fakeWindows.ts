// Two (or more) fake windows of one installation: one shared local storage whose changes fire the "storage"
// event in every other window, and one Web Lock manager shared by all, with shared and exclusive modes and
// ifAvailable, granting in request order as browsers do.

type StorageListener = (key: string | null) => void;

export class SharedStorageArea {
  readonly data = new Map<string, string>();
  private readonly windows = new Set<{ notify: StorageListener }>();
  /** Set to make the next writes fail, as a full or unavailable storage does. */
  failWrites = false;

  view(target: EventTarget): Storage {
    const area = this;
    const self = {
      notify: (key: string | null) => {
        target.dispatchEvent(Object.assign(new Event("storage"), { key }));
      },
    };
    this.windows.add(self);
    const changed = (key: string | null) => {
      for (const other of this.windows) if (other !== self) other.notify(key);
    };
    return {
      get length() {
        return area.data.size;
      },
      key: (index: number) => [...area.data.keys()][index] ?? null,
      getItem: (key: string) => area.data.get(key) ?? null,
      setItem: (key: string, value: string) => {
        if (area.failWrites) throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
        const text = String(value);
        if (area.data.get(key) === text) return;
        area.data.set(key, text);
        changed(key);
      },
      removeItem: (key: string) => {
        if (area.failWrites) throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
        if (!area.data.has(key)) return;
        area.data.delete(key);
        changed(key);
      },
      clear: () => {
        area.data.clear();
        changed(null);
      },
    };
  }
}

interface LockRequest {
  name: string;
  mode: LockMode;
  grant: () => void;
}

export class FakeLockManager {
  private readonly held = new Map<string, { mode: LockMode; count: number }>();
  private readonly queue: LockRequest[] = [];
  readonly log: string[] = [];

  private grantable(name: string, mode: LockMode): boolean {
    const held = this.held.get(name);
    if (!held || held.count === 0) return true;
    return held.mode === "shared" && mode === "shared";
  }

  private pump(): void {
    for (let i = 0; i < this.queue.length; ) {
      const request = this.queue[i];
      const blockedByEarlier = this.queue.slice(0, i).some((earlier) => earlier.name === request.name);
      if (!blockedByEarlier && this.grantable(request.name, request.mode)) {
        this.queue.splice(i, 1);
        request.grant();
      } else {
        i += 1;
      }
    }
  }

  isHeld(name: string): boolean {
    return (this.held.get(name)?.count ?? 0) > 0;
  }

  request<T>(
    name: string,
    optionsOrCallback: LockOptions | ((lock: Lock | null) => T | Promise<T>),
    maybeCallback?: (lock: Lock | null) => T | Promise<T>,
  ): Promise<T> {
    const options: LockOptions = typeof optionsOrCallback === "function" ? {} : optionsOrCallback;
    const callback = (typeof optionsOrCallback === "function" ? optionsOrCallback : maybeCallback)!;
    const mode: LockMode = options.mode ?? "exclusive";
    return new Promise<T>((resolve, reject) => {
      const run = () => {
        const held = this.held.get(name);
        if (held && held.count > 0) held.count += 1;
        else this.held.set(name, { mode, count: 1 });
        this.log.push(`${name}:${mode}`);
        // As in browsers, the lock is released before the request's promise settles.
        const release = () => {
          const entry = this.held.get(name)!;
          entry.count -= 1;
          this.pump();
        };
        Promise.resolve()
          .then(() => callback({ name, mode } as Lock))
          .then(
            (value) => {
              release();
              resolve(value);
            },
            (error: unknown) => {
              release();
              reject(error);
            },
          );
      };
      const queuedAhead = this.queue.some((earlier) => earlier.name === name);
      if (options.ifAvailable) {
        if (!queuedAhead && this.grantable(name, mode)) run();
        else
          Promise.resolve()
            .then(() => callback(null))
            .then(resolve, reject);
        return;
      }
      this.queue.push({ name, mode, grant: run });
      this.pump();
    });
  }

  query(): Promise<LockManagerSnapshot> {
    return Promise.resolve({ held: [], pending: [] });
  }
}
