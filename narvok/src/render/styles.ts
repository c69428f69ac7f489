// Reader styles and the built-in themes: the flat style record the host page hands to a reader, how a theme
// fills the colours the style leaves open, how a style patch is merged, how lengths are read, and the base text
// style and line height a style gives the reflowable layout.
import type { TextStyle } from "../core/model";

export interface ColourRule {
  strategy: "preserve" | "force" | "map-neutral" | string;
  color?: string;
  foreground?: string;
  background?: string;
  neutralThreshold?: number;
}

export interface FixedPageVisualAppearance {
  background?: string;
  text?: ColourRule;
  vector?: ColourRule;
  image?: { strategy: "preserve" };
}

export interface ReaderTheme {
  id: string;
  label: string;
  color: string;
  background: string;
  pageBackground: string;
  pageShadow: string;
  fixedPageVisualAppearance?: FixedPageVisualAppearance;
  accentColor: string;
  selectionBackground: string;
  selectionColor: string;
  css?: string;
}

export type Length = number | string;

export interface ReaderStyles {
  theme?: string | ReaderTheme | null;
  color?: string | null;
  background?: string | null;
  pageBackground?: string | null;
  pageShadow?: string | null;
  fixedPageVisualAppearance?: FixedPageVisualAppearance | null;
  selectionBackground?: string | null;
  selectionColor?: string | null;
  css?: string;
  fontFamily?: string;
  fontSize?: Length;
  lineHeight?: number | string;
  margin?: Length;
  gap?: Length;
  pagePaddingInline?: Length;
  minColumnWidth?: Length;
  maxColumnWidth?: Length;
  maxInlineSize?: Length;
  reflowablePageFit?: "auto" | "paper" | "viewport";
  [key: string]: unknown;
}

export const BUILT_IN_THEMES: Readonly<Record<"normal" | "night", ReaderTheme>> = {
  normal: {
    id: "normal",
    label: "Normal",
    color: "#111827",
    background: "#ffffff",
    pageBackground: "#ffffff",
    pageShadow: "0 1px 4px rgba(0, 0, 0, 0.18)",
    accentColor: "#2563eb",
    selectionBackground: "rgba(37, 99, 235, 0.22)",
    selectionColor: "#111827",
  },
  night: {
    id: "night",
    label: "Night",
    color: "#e5e7eb",
    background: "#0f172a",
    pageBackground: "#111827",
    pageShadow: "0 1px 8px rgba(0, 0, 0, 0.45)",
    fixedPageVisualAppearance: {
      background: "#111827",
      text: { strategy: "force", color: "#e5e7eb" },
      vector: { strategy: "map-neutral", foreground: "#e5e7eb", background: "#111827" },
      image: { strategy: "preserve" },
    },
    accentColor: "#60a5fa",
    selectionBackground: "rgba(96, 165, 250, 0.32)",
    selectionColor: "#f8fafc",
  },
};

const THEME_FIELDS = [
  "color",
  "background",
  "pageBackground",
  "pageShadow",
  "fixedPageVisualAppearance",
  "selectionBackground",
  "selectionColor",
] as const;

export function resolveTheme(theme: ReaderStyles["theme"]): ReaderTheme | undefined {
  if (!theme) return undefined;
  if (typeof theme === "string") return (BUILT_IN_THEMES as Record<string, ReaderTheme>)[theme];
  return theme;
}

export function normalizeReaderStyles(styles: ReaderStyles): ReaderStyles {
  const theme = resolveTheme(styles.theme);
  if (!theme) return styles;
  const out: ReaderStyles = { ...styles };
  for (const field of THEME_FIELDS) {
    const own = styles[field];
    (out as Record<string, unknown>)[field] = own !== null && own !== undefined ? own : theme[field];
  }
  const css = [theme.css, styles.css].filter((part) => !!part).join("\n");
  if (css) out.css = css;
  else delete out.css;
  return out;
}

export function mergeReaderStyles(current: ReaderStyles, patch: ReaderStyles): ReaderStyles {
  const merged: ReaderStyles = { ...current, ...patch };
  if ("theme" in patch && patch.theme !== undefined) {
    // A new theme replaces the colours the old theme filled in, unless the patch sets them itself.
    for (const field of THEME_FIELDS) if (patch[field] === undefined) delete merged[field];
  }
  return normalizeReaderStyles(merged);
}

export function parseLength(value: unknown, fallback: number): number {
  if (value === undefined || value === null || value === false || value === "" || value === 0) return fallback;
  if (typeof value === "number") return Number.isFinite(value) ? value : fallback;
  if (typeof value !== "string") return fallback;
  const match = /^([\d.]+)(px)?$/.exec(value.trim());
  if (!match) return fallback;
  const number = Number(match[1]);
  return Number.isFinite(number) ? number : fallback;
}

const DEFAULT_FONT_FAMILY = 'system-ui, -apple-system, "Noto Serif CJK SC", "Noto Serif SC", Georgia, serif';

/** The text style the reflowable layout starts each block from. */
export function baseTextStyle(styles: ReaderStyles): TextStyle {
  const fontSize = parseLength(styles.fontSize, 16);
  const style: TextStyle = {
    fontFamily: styles.fontFamily || DEFAULT_FONT_FAMILY,
    fontSize,
    lineHeight: lineHeightRatio(styles, fontSize),
  };
  if (typeof styles.color === "string") style.color = styles.color;
  return style;
}

function lineHeightRatio(styles: ReaderStyles, fontSize: number): number {
  const value = styles.lineHeight;
  if (typeof value === "number" && Number.isFinite(value)) return value;
  if (typeof value === "string") {
    const text = value.trim();
    if (text.endsWith("px")) return parseLength(text, 16 * 1.6) / fontSize;
    const number = Number(text);
    if (text !== "" && Number.isFinite(number)) return number;
  }
  return 1.6;
}

/** The height of one line of body text, in CSS pixels. */
export function lineHeightPixels(styles: ReaderStyles): number {
  const fontSize = parseLength(styles.fontSize, 16);
  const value = styles.lineHeight;
  if (typeof value === "string" && value.trim().endsWith("px")) return parseLength(value, fontSize * 1.6);
  return fontSize * lineHeightRatio(styles, fontSize);
}
