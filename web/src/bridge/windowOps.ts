// The desktop shell's window operations the reader window frame uses, on the current window. Without the host (a
// plain browser preview) each does nothing and the queries answer as an ordinary, unmaximized window would.
import { invokeHost, isHostAvailable } from "./hostBridge";

export interface PhysicalPoint {
  x: number;
  y: number;
}

/** The monitor the window is on, as the shell reports it: its work area (without panels and docks) in device pixels. */
export interface MonitorWorkArea {
  scaleFactor: number;
  workArea: { position: PhysicalPoint; size: { width: number; height: number } };
}

const op = (name: string) => `plugin:window|${name}`;

async function call<T>(name: string, args: Record<string, unknown> = {}, fallback?: T): Promise<T> {
  if (!isHostAvailable()) return fallback as T;
  return invokeHost<T>(op(name), args);
}

export interface LogicalSize {
  width: number;
  height: number;
}

export const windowOps = {
  minimize: () => call<void>("minimize"),
  /** Asks the window to close; the host decides (the library window may go to the tray instead). */
  close: () => call<void>("close"),
  toggleMaximize: () => call<void>("toggle_maximize"),
  maximize: () => call<void>("maximize"),
  unmaximize: () => call<void>("unmaximize"),
  startDragging: () => call<void>("start_dragging"),
  isMaximized: () => call<boolean>("is_maximized", {}, false),
  isFullscreen: () => call<boolean>("is_fullscreen", {}, false),
  isFocused: () => call<boolean>("is_focused", {}, true),
  isVisible: () => call<boolean>("is_visible", {}, true),
  isMinimized: () => call<boolean>("is_minimized", {}, false),
  setFullscreen: (value: boolean) => call<void>("set_fullscreen", { value }),
  setAlwaysOnTop: (value: boolean) => call<void>("set_always_on_top", { value }),
  innerSize: () => call<LogicalSize>("inner_size", {}, { width: window.innerWidth, height: window.innerHeight }),
  setSize: (width: number, height: number) => call<void>("set_size", { width, height }),
  setMinSize: (width: number, height: number) => call<void>("set_min_size", { width, height }),
  /** The monitor the window is on with its work area; null when the shell knows none. */
  currentMonitor: () => call<MonitorWorkArea | null>("current_monitor", {}, null),
  /** The window's top-left corner in device pixels. */
  outerPosition: () => call<PhysicalPoint | null>("outer_position", {}, null),
  setPosition: (x: number, y: number) => call<void>("set_position", { x, y }),
};
