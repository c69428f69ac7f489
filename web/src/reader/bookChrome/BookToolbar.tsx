// The toolbar of the book pages (engine, EPUB and PDF): jump buttons, the way back to the library, the contents
// toggle, the reading mode, theme, font family and size, the session time, and the search, settings and
// full-screen toggles. It knows nothing of the engine showing the book: the page hands in values and callbacks.
import { Maximize, Minimize, PanelLeft, Search, Settings } from "lucide-react";
import type { ReactNode } from "react";
import { useI18n } from "../../i18n/useI18n";
import { BackToLibraryButton, IconButton, SessionDuration } from "../readerChrome";
import type { ReadingTheme } from "../../preferences/readerPreferences";
import { ReaderJumpButtons } from "../shared/ReaderJumpButtons";
import type { SessionTime } from "../sessionTime";
import "./bookChrome.css";
import {
  FONT_FAMILIES,
  FONT_SIZE_MAX,
  FONT_SIZE_MIN,
  type FontFamily,
  type ReadingModeValue,
  THEME_SWATCHES,
  stepFontSize,
} from "./bookOptions";

export interface BookToolbarProps {
  publicationId: string;
  onBack: () => void;
  tocOpen: boolean;
  onToggleToc: () => void;
  readingMode: ReadingModeValue;
  onReadingMode: (mode: ReadingModeValue) => void;
  theme: ReadingTheme;
  onTheme: (theme: ReadingTheme) => void;
  fontFamily: FontFamily;
  onFontFamily: (family: FontFamily) => void;
  /** When given, the font families are disabled and this text says why. */
  fontFamiliesDisabledReason?: string;
  fontSize: number;
  onFontSize: (size: number) => void;
  fontSizeDisabled?: boolean;
  /** The session's reading time, read by its display alone. */
  sessionTime: SessionTime;
  /** The search drawer's toggle; without it the toolbar shows no search button. */
  search?: { open: boolean; onToggle: () => void };
  settingsOpen: boolean;
  onToggleSettings: () => void;
  isFullscreen: boolean;
  onToggleFullscreen: () => void;
  /** Page-specific controls, placed before the spacer. */
  children?: ReactNode;
}

export function BookToolbar(props: BookToolbarProps) {
  const { t } = useI18n();
  const fontsDisabled = props.fontFamiliesDisabledReason !== undefined;
  return (
    <header className="ebook-toolbar">
      <ReaderJumpButtons publicationId={props.publicationId} />
      <BackToLibraryButton onBack={props.onBack} />
      <span className="toolbar-divider" aria-hidden="true" />
      <IconButton label={t("page.comicReaderPage.contents")} pressed={props.tocOpen} onClick={props.onToggleToc}>
        <PanelLeft size={18} aria-hidden />
      </IconButton>
      <label className="reader-mode-select">
        <span>{t("page.ebookReaderPage.readingMode")}</span>
        <select
          value={props.readingMode}
          onChange={(event) => props.onReadingMode(event.target.value as ReadingModeValue)}
        >
          <option value="scrolled">{t("page.ebookReaderPage.scrolling")}</option>
          <option value="single">{t("page.ebookReaderPage.singlePage")}</option>
          <option value="double">{t("page.ebookReaderPage.twoPage")}</option>
        </select>
      </label>
      <span className="toolbar-divider" aria-hidden="true" />
      <div className="reader-theme-swatches" role="group" aria-label={t("page.comicReaderPage.readingTheme")}>
        {THEME_SWATCHES.map((swatch) => (
          <button
            key={swatch.value}
            type="button"
            className="theme-swatch"
            data-theme={swatch.value}
            aria-label={t(swatch.label)}
            title={t(swatch.label)}
            aria-pressed={props.theme === swatch.value}
            style={{ background: swatch.colour }}
            onClick={() => props.onTheme(swatch.value)}
          />
        ))}
      </div>
      <fieldset
        className="reader-font-families"
        disabled={fontsDisabled}
        title={fontsDisabled ? props.fontFamiliesDisabledReason : undefined}
      >
        <legend>{t("page.ebookReaderPage.font")}</legend>
        {FONT_FAMILIES.map((family) => (
          <label key={family.value} style={{ fontFamily: family.labelStack ?? family.stack }}>
            <input
              type="radio"
              name="reader-font"
              value={family.value}
              checked={props.fontFamily === family.value}
              onChange={() => props.onFontFamily(family.value)}
            />
            {t(family.label)}
          </label>
        ))}
      </fieldset>
      <div className="reader-font-size" role="group" aria-label={t("readerWindow.fontSize")}>
        <IconButton
          label={t("page.ebookReaderPage.decreaseFontSize")}
          disabled={props.fontSizeDisabled || props.fontSize <= FONT_SIZE_MIN}
          onClick={() => props.onFontSize(stepFontSize(props.fontSize, -1))}
        >
          A−
        </IconButton>
        <output className="reader-font-size-value">{Math.round(props.fontSize)}</output>
        <IconButton
          label={t("page.ebookReaderPage.increaseFontSize")}
          disabled={props.fontSizeDisabled || props.fontSize >= FONT_SIZE_MAX}
          onClick={() => props.onFontSize(stepFontSize(props.fontSize, 1))}
        >
          A+
        </IconButton>
      </div>
      {props.children}
      <span className="toolbar-spacer" />
      <SessionDuration time={props.sessionTime} />
      {props.search ? (
        <IconButton
          label={t("component.addPublicationDialog.search")}
          pressed={props.search.open}
          onClick={props.search.onToggle}
        >
          <Search size={18} aria-hidden />
        </IconButton>
      ) : null}
      <button
        type="button"
        className="icon-button reader-settings-toggle"
        data-reader-settings-toggle="true"
        aria-label={t("page.ebookReaderPage.moreReadingSettings")}
        title={t("page.ebookReaderPage.moreReadingSettings")}
        aria-pressed={props.settingsOpen}
        onClick={props.onToggleSettings}
      >
        <Settings size={18} aria-hidden />
      </button>
      <IconButton
        label={t(props.isFullscreen ? "component.readerChrome.exitFullscreen" : "component.readerChrome.fullscreen")}
        pressed={props.isFullscreen}
        onClick={props.onToggleFullscreen}
      >
        {props.isFullscreen ? <Minimize size={18} aria-hidden /> : <Maximize size={18} aria-hidden />}
      </IconButton>
    </header>
  );
}
