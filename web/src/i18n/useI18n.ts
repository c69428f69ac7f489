// The hook through which views get their language and translate function. A view follows a switch made in its own
// window (the language event) and one made in the other window (the storage event).
import { useEffect, useMemo, useState } from "react";
import { WINDOW_EVENTS } from "../bridge/windowEvents";
import { type Language, type MessageValues, currentLanguage, translate } from "./i18n";

export type TranslateFunction = (key: string, values?: MessageValues) => string;

export function useI18n(): { language: Language; t: TranslateFunction } {
  const [language, setLanguageState] = useState<Language>(currentLanguage);

  useEffect(() => {
    const onLanguageChange = (event: Event) => {
      const detail = (event as CustomEvent<unknown>).detail;
      setLanguageState(detail === "zh-CN" || detail === "zh-TW" || detail === "en-US" ? detail : currentLanguage());
    };
    const onStorage = () => setLanguageState(currentLanguage());
    window.addEventListener(WINDOW_EVENTS.languageChange, onLanguageChange);
    window.addEventListener("storage", onStorage);
    // A switch between the first render and this effect would otherwise be missed.
    setLanguageState(currentLanguage());
    return () => {
      window.removeEventListener(WINDOW_EVENTS.languageChange, onLanguageChange);
      window.removeEventListener("storage", onStorage);
    };
  }, []);

  const t = useMemo<TranslateFunction>(() => (key, values) => translate(key, values, language), [language]);
  return { language, t };
}
