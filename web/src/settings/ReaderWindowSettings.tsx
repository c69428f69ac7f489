// The reader window's settings block as the library window's settings page shows it (without the compact-mode
// button): whether the reader window opens books in tabs. The record lives in this installation's local storage
// and is shared with the reader window, which re-reads it on the change event and on storage events.
import { useEffect, useState } from "react";
import { WINDOW_EVENTS } from "../bridge/windowEvents";
import { useI18n } from "../i18n/useI18n";
import { confirmAction } from "../ui/feedback";
import { loadWindowPreferences, saveWindowPreferences } from "../preferences/readerPreferences";
import { SettingRow } from "./settingsRows";

/** Tabs are on unless the record says false. */
export function readMultiTab(): boolean {
  return loadWindowPreferences().multiTab;
}

/** Changes only this member; the reader window's other window preferences stay as they are. */
export function saveMultiTab(multiTab: boolean): void {
  saveWindowPreferences({ multiTab });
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
        value={t(multiTab ? "upgrade.common.on" : "page.settingsPage.off")}
        onClick={() => void flip()}
      />
    </div>
  );
}
