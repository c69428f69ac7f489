// The library window's settings page: a list of sections on the left and the chosen section on the right. The page
// reads the window behaviour, paths, platform and cache from the host when it opens, each on its own.
import { useEffect, useRef, useState } from "react";
import { hostErrorText } from "../errors/hostErrorText";
import { useI18n } from "../i18n/useI18n";
import { type AppPlatform, type CacheInfo, type DataPaths, readerApi } from "../services/readerApi";
import { FilesSection } from "./FilesSection";
import { GeneralSection } from "./GeneralSection";
import { ComicSection, EbookSection } from "./ReadingSections";
import { AboutSection, PrivacySection, ShortcutsSection } from "./StaticSections";
import "./settings.css";
// This view's texts are not among the first screen's: they come with its code.
import "../i18n/laterMessages";

export const SETTINGS_SECTIONS = [
  ["general", "page.settingsPage.general", "page.settingsPage.languageAppearanceMotionAndWindowBehavior"],
  ["reading", "page.settingsPage.reading", "page.settingsPage.setGlobalEbookDefaultsUsedByNewlyOpenedBooks"],
  ["comics", "component.appRail.comics", "page.settingsPage.setDefaultComicLayoutDirectionImageFittingAndReadingTheme"],
  ["files", "page.settingsPage.filesStorage", "page.settingsPage.viewAndOpenManagedBooksDatabaseAndCacheLocations"],
  ["shortcuts", "page.settingsPage.shortcuts", "page.settingsPage.keyboardAndMouseControlsForDesktopReading"],
  ["privacy", "page.settingsPage.privacy", "page.settingsPage.dataStaysLocalWhileSignedOutAfterSignInReading"],
  ["about", "page.settingsPage.about", "page.settingsPage.aLocalFirstEbookAndComicReader"],
] as const;

export type SettingsSection = (typeof SETTINGS_SECTIONS)[number][0];

const PRESET_PLATFORM: AppPlatform = { operatingSystem: "Windows", architecture: "x64", displayName: "Windows x64" };

export function SettingsPage() {
  const { t, language } = useI18n();
  const [section, setSection] = useState<SettingsSection>("general");
  const [closeToTray, setCloseToTray] = useState(true);
  const [paths, setPaths] = useState<DataPaths>();
  const [platform, setPlatform] = useState<AppPlatform>(PRESET_PLATFORM);
  const [cache, setCache] = useState<CacheInfo>();
  const [busy, setBusy] = useState(false);
  const [cacheError, setCacheError] = useState<string>();
  const [folderError, setFolderError] = useState<string>();
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    const whileLive =
      <T,>(set: (value: T) => void) =>
      (value: T) => {
        if (live.current) set(value);
      };
    readerApi.getCloseToTray().then(whileLive(setCloseToTray), () => undefined);
    readerApi.getDataPaths().then(whileLive(setPaths), () => undefined);
    readerApi.getAppPlatform().then(whileLive(setPlatform), () => undefined);
    readerApi.getCacheInfo().then(
      whileLive(setCache),
      whileLive((error: unknown) => setCacheError(hostErrorText(error))),
    );
    return () => {
      live.current = false;
    };
  }, []);

  const runCacheOperation = async (operation: () => Promise<CacheInfo>) => {
    setBusy(true);
    setCacheError(undefined);
    try {
      const info = await operation();
      if (live.current) setCache(info);
    } catch (error) {
      if (live.current) setCacheError(hostErrorText(error));
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const toggleCloseToTray = () => {
    const next = !closeToTray;
    setCloseToTray(next);
    // The shown value already changed; the host keeps its own when the write fails.
    readerApi.setCloseToTray(next).catch(() => undefined);
  };

  const openFolder = () => {
    setFolderError(undefined);
    readerApi.openManagedLibraryDirectory().catch((error: unknown) => {
      if (live.current) setFolderError(hostErrorText(error));
    });
  };

  const current = SETTINGS_SECTIONS.find(([id]) => id === section) ?? SETTINGS_SECTIONS[0];
  const english = language === "en-US";
  const title = t(current[1]);

  return (
    <section className="settings-page" data-section={section}>
      <nav className="settings-nav" aria-label={t("page.settingsPage.settingsSections")}>
        {SETTINGS_SECTIONS.map(([id, key, description]) => (
          <button
            key={id}
            type="button"
            className="settings-nav-item"
            aria-current={id === section ? "page" : undefined}
            onClick={() => setSection(id)}
          >
            <span className="settings-nav-title">{t(key)}</span>
            <span className="settings-nav-description">{t(description)}</span>
          </button>
        ))}
      </nav>
      <div className="settings-content">
        <header className="settings-header">
          {english ? <span className="settings-eyebrow">PREFERENCES</span> : null}
          <h2>{english ? title.toUpperCase() : title}</h2>
          <p>{t(current[2])}</p>
        </header>
        {section === "general" ? (
          <GeneralSection closeToTray={closeToTray} onToggleCloseToTray={toggleCloseToTray} />
        ) : null}
        {section === "reading" ? <EbookSection /> : null}
        {section === "comics" ? <ComicSection /> : null}
        {section === "files" ? (
          <FilesSection
            paths={paths}
            folderError={folderError}
            onOpenFolder={openFolder}
            cache={cache}
            busy={busy}
            cacheError={cacheError}
            onCacheLimit={(maxMb) => void runCacheOperation(() => readerApi.setContentCacheMaxMb(maxMb))}
            onClearCache={() => void runCacheOperation(() => readerApi.clearContentCache())}
          />
        ) : null}
        {section === "shortcuts" ? <ShortcutsSection /> : null}
        {section === "privacy" ? <PrivacySection /> : null}
        {section === "about" ? <AboutSection platform={platform} /> : null}
      </div>
    </section>
  );
}
