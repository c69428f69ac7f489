// The reader window's settings block as the library window's settings page shows it (without the compact-mode
// button): whether the reader window opens books in tabs. The record lives in this installation's local storage
// and is shared with the reader window, which re-reads it on the change event and on storage events.
import { useEffect, useState } from "react";
import { STORAGE_KEYS, WINDOW_EVENTS, dispatchWindowEvent } from "../bridge/windowEvents";
import { useI18n } from "../i18n/useI18n";
import { confirmAction } from "../library/feedback";
import { SettingRow } from "./settingsRows";

function readRecord(): Record<string, unknown> {
  try {
    const parsed: unknown = JSON.parse(window.localStorage.getItem(STORAGE_KEYS.windowPreferences) ?? "{}");
    return parsed !== null && typeof parsed === "object" && !Array.isArray(parsed)
      ? (parsed as Record<string, unknown>)
      : {};
  } catch {
    return {};
  }
}

/** Tabs are on unless the record says false. */
export function readMultiTab(): boolean {
  return readRecord().multiTab !== false;
}

/** Changes only this member; the reader window's other window preferences stay as they are. */
export function saveMultiTab(multiTab: boolean): void {
  window.localStorage.setItem(STORAGE_KEYS.windowPreferences, JSON.stringify({ ...readRecord(), multiTab }));
  dispatchWindowEvent(WINDOW_EVENTS.windowPreferencesChanged);
}

export function ReaderWindowSettings() {
  const { t } = useI18n();
  const [multiTab, setMultiTab] = useState(readMultiTab);
  useEffect(() => {
    const reread = () => setMultiTab(readMultiTab());
    window.addEventListener(WINDOW_EVENTS.windowPreferencesChanged, reread);
    window.addEventListener("storage", reread);
    return () => {
      window.removeEventListener(WINDOW_EVENTS.windowPreferencesChanged, reread);
      window.removeEventListener("storage", reread);
    };
  }, []);

  const flip = async () => {
    const next = !readMultiTab();
    if (!next && !(await confirmAction(t("readerWindow.disableConfirm")))) return;
    saveMultiTab(next);
    setMultiTab(next);
  };

  return (
    <div className="reader-window-settings" data-section="reader-window-settings">
      <SettingRow
        title={t("readerWindow.multiTab")}
        description={t("readerWindow.multiTabDescription")}
        toggle={multiTab}
        value={t(multiTab ? "page.settingsPage.on" : "page.settingsPage.off")}
        onClick={() => void flip()}
      />
    </div>
  );
}
