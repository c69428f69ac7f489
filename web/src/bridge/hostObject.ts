// The object the desktop shell injects at document start in both windows, and the one accessor that reads it.
// Host detection is the presence of this object; nothing else in the web interface touches it directly.

/** An answer of a command: parsed JSON, or the raw bytes of a binary answer. */
export type HostAnswer = unknown;

export interface BrelmHost {
  /** "main" for the library window, "reader" for the reader window. */
  readonly windowLabel: string;
  /**
   * Resolves with the parsed JSON result (or an ArrayBuffer); rejects with the parsed JSON error. `args` given as an
   * ArrayBuffer is the arguments already written as UTF-8 JSON, and goes to the host as it is.
   */
  invoke(command: string, args: Record<string, unknown> | ArrayBuffer): Promise<HostAnswer>;
  /** Subscribes to an event from the host or any window; gives the unlisten function. */
  listen(event: string, handler: (message: unknown) => void): () => void;
  /** Sends an event to the listeners of every window, the sender's included. */
  emit(event: string, payload: unknown): unknown;
}

declare global {
  interface Window {
    __BRELM_HOST__?: BrelmHost;
  }
}

/** The injected host object, or undefined in a plain browser (preview mode). */
export function hostObject(): BrelmHost | undefined {
  if (typeof window === "undefined") return undefined;
  const host = window.__BRELM_HOST__;
  return host && typeof host.invoke === "function" ? host : undefined;
}

export function requireHost(): BrelmHost {
  const host = hostObject();
  if (!host) throw new Error("The desktop host is not available");
  return host;
}
