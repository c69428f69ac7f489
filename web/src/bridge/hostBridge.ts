// The bridge between the web interface and the desktop host: host detection, command invocation with the start-up
// retry, host events, the shell's native dialogs and asset URLs. Every host command of the web interface goes through
// invokeHost; views never reach the host object themselves.
import { hostObject, requireHost } from "./hostObject";

/** A host event as handlers receive it. */
export interface HostEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

/** The shell's own operations (not host commands), reached through the same command channel. */
export const SHELL_COMMANDS = {
  showWindow: "plugin:window|show",
  focusWindow: "plugin:window|set_focus",
  openDialog: "plugin:dialog|open",
  saveDialog: "plugin:dialog|save",
  closeWindow: "plugin:window|close",
  isFullscreen: "plugin:window|is_fullscreen",
  setFullscreen: "plugin:window|set_fullscreen",
  /** With {label}: closes that window when it exists (the host hides the reader window). */
  closeWindowByLabel: "plugin:window|close",
} as const;

/** The host event through which the shell reports file drags and drops on the current window. */
export const SHELL_DRAG_DROP_EVENT = "shell-drag-drop";

const RETRY_WAIT_MS = 80;
const MAX_TRIES = 3;

export function isHostAvailable(): boolean {
  return hostObject() !== undefined;
}

/** The label of the current window: "main", "reader", or "main" in preview mode unless the page asks for a reader. */
export function currentWindowLabel(): string {
  const host = hostObject();
  if (host) return host.windowLabel;
  return new URLSearchParams(window.location.search).has("reader") ? "reader" : "main";
}

/** Text form of a rejection, only for recognising the not-yet-managed refusal. */
function failureText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return `${error.name}: ${error.message}`;
  if (error && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return String(error);
}

/** The dispatcher answers this while the setup step has not yet registered the application state. */
export function isStateNotManaged(error: unknown): boolean {
  const text = failureText(error);
  return text.includes("state not managed") || text.includes("before using this command");
}

function wait(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/**
 * Invokes a host command. The windows load before the host's setup has registered its state, so the first commands
 * of a page can meet the not-managed refusal: those are tried up to three times, 80 ms and then 160 ms apart. Any
 * other failure, and the third refusal, reject with the error exactly as it came.
 */
export async function invokeHost<T = unknown>(
  command: string,
  args: Record<string, unknown> | ArrayBuffer = {},
): Promise<T> {
  const host = requireHost();
  for (let attempt = 1; ; attempt += 1) {
    try {
      return (await host.invoke(command, args)) as T;
    } catch (error) {
      if (attempt >= MAX_TRIES || !isStateNotManaged(error)) throw error;
      await wait(RETRY_WAIT_MS * attempt);
    }
  }
}

let nextEventId = 1;

/** The shell hands either the payload itself or an envelope {event, id, payload}; handlers always get the envelope. */
function toHostEvent(event: string, message: unknown): HostEvent {
  if (message && typeof message === "object" && "payload" in message && (message as HostEvent).event === event) {
    const envelope = message as HostEvent;
    return { event, id: typeof envelope.id === "number" ? envelope.id : nextEventId++, payload: envelope.payload };
  }
  return { event, id: nextEventId++, payload: message };
}

/** Subscribes to an event sent by the host or any window. Resolves with the unlisten function. */
export async function listenHostEvent<T = unknown>(
  event: string,
  handler: (event: HostEvent<T>) => void,
): Promise<() => void> {
  const host = requireHost();
  const unlisten = host.listen(event, (message) => handler(toHostEvent(event, message) as HostEvent<T>));
  let done = false;
  return () => {
    if (done) return;
    done = true;
    unlisten();
  };
}

/** Sends an event to every window, the sender's own listeners included. */
export async function emitHostEvent(event: string, payload?: unknown): Promise<void> {
  await requireHost().emit(event, payload ?? null);
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** Native open dialog: null when cancelled, else one path or (with multiple) a list of paths. */
export async function openFileDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  const answer = await invokeHost<string | string[] | null>(SHELL_COMMANDS.openDialog, { ...options });
  return answer ?? null;
}

/** Native save dialog: null when cancelled, else the chosen path. */
export async function saveFileDialog(options: SaveDialogOptions): Promise<string | null> {
  const answer = await invokeHost<string | null>(SHELL_COMMANDS.saveDialog, { ...options });
  return answer ?? null;
}

/** A dialog answer as a list, whatever its form. */
export function dialogPaths(answer: string | string[] | null): string[] {
  if (answer === null) return [];
  return Array.isArray(answer) ? answer : [answer];
}

/** URL under which the asset protocol serves a file; the path itself without the host; nothing for no path. */
export function toAssetUrl(path: string | null | undefined): string | undefined {
  if (!path) return undefined;
  if (!isHostAvailable()) return path;
  const normalised = path.replace(/\\/g, "/");
  const encoded = normalised
    .split("/")
    .map((segment) => encodeURIComponent(segment))
    .join("/");
  return `asset://localhost${encoded.startsWith("/") ? "" : "/"}${encoded}`;
}

/**
 * URL of a picture shown in a box of `width` × `height` CSS pixels, fitted to cover it: the host reduces a larger
 * picture to the box in device pixels, so that a scrolling grid draws it unscaled instead of scaling it every frame.
 */
export function toBoxedPictureUrl(path: string | null | undefined, width: number, height: number): string | undefined {
  const url = toAssetUrl(path);
  if (!url || !isHostAvailable()) return url;
  const ratio = typeof window !== "undefined" && window.devicePixelRatio > 0 ? window.devicePixelRatio : 1;
  return `${url}?box=${Math.round(width * ratio)}x${Math.round(height * ratio)}`;
}
