// The few Node and jsdom declarations the fuzzer's worker uses. The engine is typed for the web view only and
// carries no Node type package; these keep the worker checked without one.
declare const process: { memoryUsage(): { heapUsed: number } };

declare module "node:fs" {
  export function readFileSync(path: string): Uint8Array;
}

declare module "node:v8" {
  export function setFlagsFromString(flags: string): void;
}

declare module "node:vm" {
  export function runInNewContext(code: string): unknown;
}

declare module "node:worker_threads" {
  export const parentPort: { postMessage(message: unknown): void } | null;
  export const workerData: unknown;
}

declare module "jsdom" {
  export class JSDOM {
    constructor(html?: string);
    readonly window: Window;
  }
}
