// The language runtime: which interface language is stored, applying it to the page, switching it, and looking up
// catalogue texts with their "{name}" placeholders filled. Code outside views calls translate without a language
// and gets the language stored at that moment.
import { STORAGE_KEYS, WINDOW_EVENTS, dispatchWindowEvent } from "../bridge/windowEvents";
import { type Language, messageCatalogues } from "./catalogues";
import { englishPluralForm } from "./plurals";

export type { Language } from "./catalogues";

export type MessageValues = Readonly<Record<string, unknown>>;

function readStoredLanguage(): string | null {
  try {
    return window.localStorage.getItem(STORAGE_KEYS.language);
  } catch {
    return null;
  }
}

/** The interface language, read afresh at every call; anything but exactly "zh-TW" or "en-US" is "zh-CN". */
export function currentLanguage(): Language {
  const stored = readStoredLanguage();
  return stored === "zh-TW" || stored === "en-US" ? stored : "zh-CN";
}

/** Sets the document's language and tells every view of this window. */
export function applyLanguage(): void {
  const language = currentLanguage();
  document.documentElement.lang = language;
  dispatchWindowEvent(WINDOW_EVENTS.languageChange, language);
}

type LanguageSaver = (language: Language) => Promise<void>;

/** Until the roaming preference store registers itself, a language is only kept in local storage. */
let saveLanguage: LanguageSaver = async (language) => {
  window.localStorage.setItem(STORAGE_KEYS.language, language);
  applyLanguage();
};

/** The roaming preference store takes over saving the language, so that it follows the account. */
export function registerLanguageSaver(saver: LanguageSaver): void {
  saveLanguage = saver;
}

/** Saves and applies the language; resolves when the store has written the preference. */
export function setLanguage(language: Language): Promise<void> {
  return saveLanguage(language);
}

const PLACEHOLDER = /\{([A-Za-z_$][A-Za-z0-9_$]*)\}/g;

/** Fills "{name}" placeholders from the values' own properties in one pass; unknown ones stay as written. */
export function fillPlaceholders(text: string, values?: MessageValues): string {
  if (!values) return text;
  return text.replace(PLACEHOLDER, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  );
}

/** The catalogue text of a key with its placeholders filled; a missing key gives no text, with no fallback. */
export function translate(key: string, values?: MessageValues, language: Language = currentLanguage()): string {
  const text = messageCatalogues[language][key];
  if (text === undefined) return undefined as unknown as string;
  const plural = language === "en-US" ? englishPluralForm(key, values) : undefined;
  if (plural !== undefined) return fillPlaceholders(plural, values);
  return fillPlaceholders(text, values);
}

/** The placeholder names of a text, in order of appearance. */
export function placeholdersOf(text: string): string[] {
  return [...text.matchAll(PLACEHOLDER)].map((match) => match[1]);
}
