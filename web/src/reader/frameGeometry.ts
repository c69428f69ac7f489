// The reader window's size in its modes: the normal window, the small compact window, and the text strip, which is
// exactly as high as a few lines of text plus the margins the e-book page keeps above and below them.
import type { MonitorWorkArea, PhysicalPoint } from "../bridge/windowOps";

export type FrameMode = "normal" | "compact" | "strip";

export const NORMAL_MIN_WIDTH = 900;
export const NORMAL_MIN_HEIGHT = 640;
export const COMPACT_WIDTH = 760;
export const COMPACT_HEIGHT = 420;
export const COLLAPSED_HEIGHT = 36;
export const COMPACT_MIN_WIDTH = 320;
export const COMPACT_MIN_HEIGHT = 100;

export interface CompactHeightInput {
  mode: FrameMode;
  collapsed: boolean;
  lines: number;
  fontSize: number;
  lineHeight: number;
  textCapable: boolean;
  format: string;
}

/**
 * The height H whose margins min(20, max(12, 0.14·H)) above and below leave the text height T: T + 24 while the
 * margins are at their minimum, T ÷ 0.72 while they grow with the height, T + 40 once they reach their maximum.
 */
export function stripHeightForText(textHeight: number): number {
  if (textHeight + 24 <= 12 / 0.14) return textHeight + 24;
  if (textHeight / 0.72 <= 20 / 0.14) return textHeight / 0.72;
  return textHeight + 40;
}

export function compactWindowHeight(input: CompactHeightInput): number {
  if (input.collapsed) return COLLAPSED_HEIGHT;
  if (input.mode === "strip" && input.textCapable) {
    const text = input.lines * input.fontSize * input.lineHeight;
    // The EPUB page lays its strip out in its own frame, with a fixed 15 px above and below.
    return input.format.toUpperCase() === "EPUB" ? Math.ceil(text + 30) : Math.ceil(stripHeightForText(text));
  }
  return COMPACT_HEIGHT;
}

export interface CompactPlacement {
  /** Logical size of the compact window. */
  width: number;
  height: number;
  /** Where the window must move (device pixels) to lie inside the work area; absent when the monitor is unknown. */
  position?: PhysicalPoint;
}

/**
 * The compact window's size and place: at most the work area's size, and moved only as far as needed to lie inside
 * it (the top-left corner wins when the window is larger than the area).
 */
export function placeCompactWindow(
  height: number,
  monitor: MonitorWorkArea | null | undefined,
  current: PhysicalPoint | null | undefined,
): CompactPlacement {
  if (!monitor) return { width: COMPACT_WIDTH, height };
  const scale = monitor.scaleFactor > 0 ? monitor.scaleFactor : 1;
  const area = monitor.workArea;
  const width = Math.min(COMPACT_WIDTH, area.size.width / scale);
  const fitted = Math.min(height, area.size.height / scale);
  if (!current) return { width, height: fitted };
  const inside = (at: number, start: number, length: number, size: number) =>
    Math.max(start, Math.min(at, start + length - size * scale));
  return {
    width,
    height: fitted,
    position: {
      x: Math.round(inside(current.x, area.position.x, area.size.width, width)),
      y: Math.round(inside(current.y, area.position.y, area.size.height, fitted)),
    },
  };
}
