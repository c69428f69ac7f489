// The interface's look as stored in this window's local storage, and how it is put on the document's root element
// for the style sheets (and the few components that animate by script) to read. Nothing here writes a roaming
// preference, so the start-up code can apply the look before the preference store is ready.
import { STORAGE_KEYS } from "../bridge/windowEvents";

export const APP_THEMES = ["system", "warm", "light", "dark"] as const;
export const ACCENT_COLORS = ["jade", "blue", "coral", "violet", "amber", "forest"] as const;
export const MOTIONS = ["system", "full", "reduced"] as const;
export const MATERIALS = ["standard", "lightweight"] as const;

export type AppTheme = (typeof APP_THEMES)[number];
export type AccentColor = (typeof ACCENT_COLORS)[number];
export type Motion = (typeof MOTIONS)[number];
export type Material = (typeof MATERIALS)[number];

/** Main tone of each accent colour, also shown as the swatch of its choice. */
export const ACCENT_TONES: Readonly<Record<AccentColor, string>> = {
  jade: "#2E8B72",
  blue: "#4B79A8",
  coral: "#C96B5B",
  violet: "#8068A6",
  amber: "#B68135",
  forest: "#537A5A",
};

const DARK_SCHEME = "(prefers-color-scheme: dark)";
const REDUCED_MOTION = "(prefers-reduced-motion: reduce)";

function stored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function oneOf<T extends string>(values: readonly T[], text: string | null, fallback: T): T {
  return text !== null && (values as readonly string[]).includes(text) ? (text as T) : fallback;
}

export function readAppTheme(): AppTheme {
  return oneOf(APP_THEMES, stored(STORAGE_KEYS.appTheme), "warm");
}

export function readAccentColor(): AccentColor {
  return oneOf(ACCENT_COLORS, stored(STORAGE_KEYS.accent), "blue");
}

export function readMotion(): Motion {
  return oneOf(MOTIONS, stored(STORAGE_KEYS.motion), "system");
}

export function readPdfFirstPageCover(): boolean {
  return stored(STORAGE_KEYS.pdfFirstPageCover) !== "false";
}

export function readMaterial(): Material {
  return oneOf(MATERIALS, stored(STORAGE_KEYS.material), "standard");
}

export function readReduceTransparency(): boolean {
  return stored(STORAGE_KEYS.reduceTransparency) === "true";
}

function systemAsks(query: string): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia(query).matches;
}

function root(): HTMLElement {
  return document.documentElement;
}

export function applyMaterial(): void {
  root().setAttribute("data-material", readMaterial());
  root().setAttribute("data-reduce-transparency", String(readReduceTransparency()));
}

export function applyTheme(theme: AppTheme = readAppTheme(), accent: AccentColor = readAccentColor()): void {
  const shown = theme === "system" ? (systemAsks(DARK_SCHEME) ? "dark" : "light") : theme;
  root().setAttribute("data-theme-preference", theme);
  root().setAttribute("data-theme", shown);
  root().setAttribute("data-accent", accent);
  applyMaterial();
}

export function applyMotion(motion: Motion = readMotion()): void {
  const reduced = motion === "reduced" || (motion === "system" && systemAsks(REDUCED_MOTION));
  root().setAttribute("data-motion-preference", motion);
  root().setAttribute("data-reduce-motion", String(reduced));
}

export function applyAppearance(): void {
  applyTheme();
  applyMotion();
}

const THEME_KEYS: readonly string[] = [STORAGE_KEYS.appTheme, STORAGE_KEYS.accent];
const MATERIAL_KEYS: readonly string[] = [STORAGE_KEYS.material, STORAGE_KEYS.reduceTransparency];

/**
 * Keeps the root element in step with the operating system's colour scheme and motion setting and with changes
 * made in the other window (storage events). Gives the function that stops watching.
 */
export function watchAppearance(): () => void {
  const onStorage = (event: StorageEvent) => {
    const key = event.key;
    if (key === null) applyAppearance();
    else if (THEME_KEYS.includes(key)) applyTheme();
    else if (key === STORAGE_KEYS.motion) applyMotion();
    else if (MATERIAL_KEYS.includes(key)) applyMaterial();
  };
  window.addEventListener("storage", onStorage);
  const stops: (() => void)[] = [() => window.removeEventListener("storage", onStorage)];
  if (typeof window.matchMedia === "function") {
    for (const [query, apply] of [
      [DARK_SCHEME, () => applyTheme()],
      [REDUCED_MOTION, () => applyMotion()],
    ] as const) {
      const list = window.matchMedia(query);
      const onChange = () => apply();
      list.addEventListener?.("change", onChange);
      stops.push(() => list.removeEventListener?.("change", onChange));
    }
  }
  return () => {
    for (const stop of stops) stop();
  };
}
