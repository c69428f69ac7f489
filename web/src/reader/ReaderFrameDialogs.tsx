// The frame's two dialogs, the book picker and the compact settings, and the reader window settings block that
// the compact settings and the library's settings page share. Focus is kept inside the open dialog and given back
// on closing by the window's modal focus trap.
import { formatName } from "../i18n/formatName";
import { useI18n } from "../i18n/useI18n";
import { confirmAction } from "../ui/feedback";
import type { WindowPreferences } from "../preferences/readerPreferences";
import type { LibraryItem } from "../services/readerApi/libraryItems";
import type { TabEntry } from "./tabs";
import { useWindowPreferences } from "./usePreferences";
import { WINDOW_EVENTS, dispatchWindowEvent } from "../bridge/windowEvents";

/** What the book picker shows: the library's items once loaded (null while they load), or the error that stopped them. */
export interface PickerState {
  items: LibraryItem[] | null;
  error: string;
}

export function ReaderBookPicker({
  state,
  tabs,
  activeId,
  onChoose,
  onCompact,
}: {
  state: PickerState;
  tabs: readonly TabEntry[];
  activeId: string | undefined;
  onChoose: (publicationId: string) => void;
  onCompact: () => void;
}) {
  const { t } = useI18n();
  const tabIds = new Set(tabs.map((tab) => tab.publicationId));
  const others = (state.items ?? []).filter((item) => !tabIds.has(item.id));
  const empty = tabs.length === 0 && others.length === 0 && state.items !== null && state.error === "";
  return (
    <section className="reader-book-picker" role="dialog" aria-modal="true" aria-label={t("readerWindow.switchBook")}>
      <h2>{t("readerWindow.switchBook")}</h2>
      {state.error ? (
        <p className="reader-book-picker-error" role="alert">
          {state.error}
        </p>
      ) : null}
      <ul>
        {tabs.map((tab) => (
          <li key={`tab-${tab.publicationId}`}>
            <button type="button" onClick={() => onChoose(tab.publicationId)} data-publication-id={tab.publicationId}>
              <span>
                <span dir="auto">{tab.title || t("app.preparingReader")}</span>
                {tab.format ? <em className="reader-book-picker-format">{formatName(tab.format, t)}</em> : null}
              </span>
              {tab.publicationId === activeId ? <small>{t("readerWindow.current")}</small> : null}
            </button>
          </li>
        ))}
        {others.map((item) => (
          <li key={item.id}>
            <button type="button" onClick={() => onChoose(item.id)} data-publication-id={item.id}>
              {/* The format tells two editions of one title apart. */}
              <span>
                <span dir="auto">{item.title}</span>
                {item.format ? <em className="reader-book-picker-format">{formatName(item.format, t)}</em> : null}
              </span>
              <small dir="auto">{item.author}</small>
            </button>
          </li>
        ))}
      </ul>
      {empty ? <p className="reader-book-picker-empty">{t("readerWindow.empty")}</p> : null}
      <button type="button" onClick={onCompact}>
        {t("readerWindow.compact")}
      </button>
    </section>
  );
}

export function ReaderCompactSettings({
  preferences,
  onPreferences,
  fontSize,
  onFontSize,
  textCapable,
  onDone,
}: {
  preferences: WindowPreferences;
  onPreferences: (change: Partial<WindowPreferences>) => void;
  fontSize: number;
  onFontSize: (value: number) => void;
  textCapable: boolean;
  onDone: () => void;
}) {
  const { t } = useI18n();
  const range = (
    label: string,
    value: number,
    min: number,
    max: number,
    change: (value: number) => void,
    disabled = false,
  ) => (
    <label className="reader-compact-range">
      <span>{label}</span>
      <input
        type="range"
        min={min}
        max={max}
        step={1}
        value={value}
        disabled={disabled}
        aria-label={label}
        onChange={(event) => change(Number(event.target.value))}
      />
      <output>{value}</output>
    </label>
  );
  return (
    <section
      className="reader-compact-settings"
      role="dialog"
      aria-modal="true"
      aria-label={t("readerWindow.compactSettings")}
    >
      <h2>{t("readerWindow.compactSettings")}</h2>
      <fieldset role="radiogroup" aria-label={t("readerWindow.reveal")}>
        <legend>{t("readerWindow.reveal")}</legend>
        {(["hover", "context"] as const).map((reveal) => (
          <label key={reveal}>
            <input
              type="radio"
              name="reader-reveal"
              value={reveal}
              checked={preferences.reveal === reveal}
              onChange={() => onPreferences({ reveal })}
            />
            {t(`readerWindow.${reveal}`)}
          </label>
        ))}
      </fieldset>
      {range(t("readerWindow.lines"), preferences.lines, 1, 10, (lines) => onPreferences({ lines }))}
      {range(t("readerWindow.fontSize"), fontSize, 13, 32, onFontSize, !textCapable)}
      {range(t("readerWindow.opacity"), preferences.opacity, 25, 100, (opacity) => onPreferences({ opacity }))}
      <label>
        <input
          type="checkbox"
          checked={preferences.alwaysOnTop}
          onChange={(event) => onPreferences({ alwaysOnTop: event.target.checked })}
        />
        {t("readerWindow.alwaysOnTop")}
      </label>
      <label>
        <input
          type="checkbox"
          checked={preferences.collapseOnBlur}
          onChange={(event) => onPreferences({ collapseOnBlur: event.target.checked })}
        />
        {t("readerWindow.collapseOnBlur")}
      </label>
      <ReaderWindowSettingsBlock inReader />
      <button type="button" className="primary" onClick={onDone}>
        {t("readerWindow.done")}
      </button>
    </section>
  );
}

/** The tab switch (turning tabs off asks first) and, in the reader, the way into the small window. */
export function ReaderWindowSettingsBlock({ inReader }: { inReader: boolean }) {
  const { t } = useI18n();
  const [preferences, save] = useWindowPreferences();
  const change = async (on: boolean) => {
    if (!on && !(await confirmAction(t("readerWindow.disableConfirm")))) return;
    save({ multiTab: on });
  };
  return (
    <section className="reader-window-settings">
      <label>
        <input type="checkbox" checked={preferences.multiTab} onChange={(event) => void change(event.target.checked)} />
        {t("readerWindow.multiTab")}
      </label>
      {inReader ? (
        <button type="button" onClick={() => dispatchWindowEvent(WINDOW_EVENTS.compactEnter)}>
          {t("readerWindow.compact")}
        </button>
      ) : null}
    </section>
  );
}
