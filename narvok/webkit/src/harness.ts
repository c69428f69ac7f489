// The page side of the WebKitGTK runner: a list of named tests run one after another, each result and every log
// line posted to the runner through the "narvok" message handler, screenshots asked of the runner.
type Handler = { postMessage(message: unknown): void };
const channel = (): Handler | undefined =>
  (window as unknown as { webkit?: { messageHandlers?: { narvok?: Handler } } }).webkit?.messageHandlers?.narvok;

export function post(message: Record<string, unknown>): void {
  const handler = channel();
  if (handler) handler.postMessage(message);
  else console.log(JSON.stringify(message));
}

export const log = (text: string) => post({ type: "log", text });

const tests: { name: string; run: () => unknown }[] = [];

export function test(name: string, run: () => unknown): void {
  tests.push({ name, run });
}

const waiting = new Map<string, (ok: boolean) => void>();
(window as unknown as Record<string, unknown>)["__narvokScreenshotDone"] = (name: string, ok: boolean) => {
  waiting.get(name)?.(ok);
  waiting.delete(name);
};

/** Asks the runner for a PNG of the window, kept under the given name beside the log. */
export function screenshot(name: string): Promise<boolean> {
  if (!channel()) return Promise.resolve(false);
  return new Promise((resolve) => {
    waiting.set(name, resolve);
    post({ type: "screenshot", name });
  });
}

/** Resolves after n animation frames: two frames after a change, the change has been painted. */
export async function frames(n = 2): Promise<void> {
  for (let i = 0; i < n; i++) await new Promise((r) => requestAnimationFrame(() => r(undefined)));
}

export const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export async function runAll(): Promise<void> {
  let passed = 0;
  let failed = 0;
  for (const t of tests) {
    const start = performance.now();
    try {
      await t.run();
      passed++;
      post({ type: "result", name: t.name, ok: true, ms: performance.now() - start });
    } catch (error) {
      failed++;
      const text = error instanceof Error ? `${error.message}\n${error.stack ?? ""}` : String(error);
      post({ type: "result", name: t.name, ok: false, error: text, ms: performance.now() - start });
    }
  }
  post({ type: "done", passed, failed });
}
