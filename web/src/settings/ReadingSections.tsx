// The settings page's reading sections: the global ebook and comic reading defaults with their named presets.
import { useI18n } from "../i18n/useI18n";
import { ReadingPresets } from "./ReadingPresets";
import {
  COMIC_DEFAULTS,
  type ComicPreferences,
  EBOOK_DEFAULTS,
  type EbookPreferences,
  READING_THEMES,
  type ReadingTheme,
} from "./readingPreferences";
import { ChoiceRow, SettingRow, SettingsGroup } from "./settingsRows";
import type { TranslateFunction } from "../i18n/useI18n";
import { useReadingPreferences } from "./useReadingPreferences";

const THEME_KEYS: Record<ReadingTheme, string> = {
  paper: "page.comicReaderPage.paper",
  white: "page.comicReaderPage.white",
  sepia: "page.comicReaderPage.sepia",
  green: "page.comicReaderPage.green",
  dark: "page.comicReaderPage.dark",
};

function themeChoices(t: TranslateFunction) {
  return READING_THEMES.map((theme) => ({ value: theme, label: t(THEME_KEYS[theme]) }));
}

function focusRow(t: TranslateFunction, on: boolean, flip: () => void) {
  return (
    <SettingRow
      title={t("page.settingsPage.focusReading")}
      description={t("page.settingsPage.clickTheReadingAreaToToggleTheBarsOptionallyHide")}
      toggle={on}
      value={t(on ? "page.settingsPage.autoHideWhenIdle" : "page.settingsPage.clickOnly")}
      onClick={flip}
    />
  );
}

type ReadingMode = "scrolled" | "single" | "double";

export function EbookSection() {
  const { t } = useI18n();
  const [prefs, update] = useReadingPreferences("ebook");
  const mode: ReadingMode = prefs.flow === "scrolled" ? "scrolled" : prefs.pageLayout;
  return (
    <SettingsGroup title={t("page.settingsPage.ebooks")} hint={t("page.settingsPage.globalDefaults")}>
      <ReadingPresets kind="ebook" value={prefs} apply={(value) => update(value as EbookPreferences)} />
      <ChoiceRow<ReadingMode>
        title={t("page.comicReaderPage.comicMode")}
        description={t("page.settingsPage.youCanStillSwitchInsideTheReader")}
        choices={[
          { value: "scrolled", label: t("page.settingsPage.scroll") },
          { value: "single", label: t("page.comicReaderPage.single") },
          { value: "double", label: t("page.comicReaderPage.double") },
        ]}
        active={mode}
        onChoose={(next) =>
          update(next === "scrolled" ? { flow: "scrolled" } : { flow: "paginated", pageLayout: next })
        }
      />
      {focusRow(t, prefs.autoHideControls, () => update({ autoHideControls: !prefs.autoHideControls }))}
      <ChoiceRow<ReadingTheme>
        title={t("page.settingsPage.pageTheme")}
        description={t("page.settingsPage.controlsBookBackgroundAndTextColors")}
        choices={themeChoices(t)}
        active={prefs.theme}
        onChoose={(theme) => update({ theme })}
      />
      <ChoiceRow<EbookPreferences["txtTocMode"]>
        title={t("page.ebookReaderPage.txtChapterDetection")}
        description={t("page.settingsPage.standardModeAcceptsCommonStandaloneHeadingsBroadAlsoIncludesNumbered")}
        choices={[
          { value: "off", label: t("page.ebookReaderPage.off") },
          { value: "strict", label: t("page.ebookReaderPage.strict") },
          { value: "standard", label: t("page.ebookReaderPage.standard") },
          { value: "broad", label: t("page.ebookReaderPage.broad") },
        ]}
        active={prefs.txtTocMode}
        onChoose={(txtTocMode) => update({ txtTocMode })}
      />
      <SettingRow
        title={t("page.settingsPage.resetEbookSettings")}
        description={t("page.settingsPage.restoreTypographyWidthFontAndReadingMode")}
        value={t("page.ebookReaderPage.resetReadingSettings")}
        onClick={() => update({ ...EBOOK_DEFAULTS })}
      />
    </SettingsGroup>
  );
}

const STRIP_GAPS = [0, 8, 16, 24] as const;

export function ComicSection() {
  const { t } = useI18n();
  const [prefs, update] = useReadingPreferences("comic");
  const toggle = (field: "coverSolo" | "widePageSolo" | "cropMargins", key: string) => (
    <SettingRow
      title={t(key)}
      toggle={prefs[field]}
      value={t(prefs[field] ? "upgrade.common.on" : "page.settingsPage.off")}
      onClick={() => update({ [field]: !prefs[field] })}
    />
  );
  return (
    <SettingsGroup title={t("page.settingsPage.comicReading")} hint={t("page.settingsPage.globalDefaults")}>
      <ReadingPresets kind="comic" value={prefs} apply={(value) => update(value as ComicPreferences)} />
      {toggle("coverSolo", "upgrade.comic.coverSolo")}
      {toggle("widePageSolo", "upgrade.comic.wideSolo")}
      {toggle("cropMargins", "upgrade.comic.crop")}
      <ChoiceRow<number>
        title={t("upgrade.comic.gap")}
        choices={STRIP_GAPS.map((gap) => ({ value: gap, label: `${gap} px` }))}
        active={prefs.stripGap}
        onChoose={(stripGap) => update({ stripGap })}
      />
      <ChoiceRow<ComicPreferences["mode"]>
        title={t("page.comicReaderPage.comicMode")}
        description={t("page.settingsPage.layoutUsedWhenOpeningComics")}
        choices={[
          { value: "single", label: t("page.comicReaderPage.single") },
          { value: "double", label: t("page.comicReaderPage.double") },
          { value: "strip", label: t("page.settingsPage.strip") },
        ]}
        active={prefs.mode}
        onChoose={(mode) => update({ mode })}
      />
      {focusRow(t, prefs.autoHideControls, () => update({ autoHideControls: !prefs.autoHideControls }))}
      <ChoiceRow<ComicPreferences["direction"]>
        title={t("page.settingsPage.pageDirection")}
        description={t("page.settingsPage.ltrIsCommonForChineseComicsRtlForManga")}
        choices={[
          { value: "ltr", label: t("page.settingsPage.leftToRight") },
          { value: "rtl", label: t("page.settingsPage.rightToLeft") },
        ]}
        active={prefs.direction}
        onChoose={(direction) => update({ direction })}
      />
      <ChoiceRow<ComicPreferences["fit"]>
        title={t("page.comicReaderPage.imageFit")}
        description={t("page.settingsPage.controlsImageSizingInSingleAndDoubleModes")}
        choices={[
          { value: "height", label: t("page.comicReaderPage.fitHeight") },
          { value: "width", label: t("page.comicReaderPage.fitWidth") },
        ]}
        active={prefs.fit}
        onChoose={(fit) => update({ fit })}
      />
      <ChoiceRow<ReadingTheme>
        title={t("page.comicReaderPage.readingTheme")}
        description={t("page.settingsPage.matchesEbooksAndOnlyChangesTheComicReaderCanvas")}
        choices={themeChoices(t)}
        active={prefs.theme}
        onChoose={(theme) => update({ theme })}
      />
      <SettingRow
        title={t("page.settingsPage.resetComicSettings")}
        description={t("page.settingsPage.restoreDoubleRtlFitHeightPaperThemeAnd100Zoom")}
        value={t("page.ebookReaderPage.resetReadingSettings")}
        onClick={() => update({ ...COMIC_DEFAULTS })}
      />
    </SettingsGroup>
  );
}
