// The settings page's static sections: shortcuts, data boundaries and the product.
import { useI18n } from "../i18n/useI18n";
import type { AppPlatform } from "../services/readerApi";
import { SettingRow, SettingsGroup } from "./settingsRows";

export const PRODUCT_NAME = "Brelm Reader";
export const PRODUCT_VERSION = "0.9.3";
/** The product's web address, given to the build as VITE_PRODUCT_WEB_ADDRESS; without it the row is left out. */
export const PRODUCT_WEB_ADDRESS: string = import.meta.env.VITE_PRODUCT_WEB_ADDRESS ?? "";
const BUILDING_BLOCKS = "C++20 · SQLite · WebKit · React · TypeScript · Narvok";

export function ShortcutsSection() {
  const { t } = useI18n();
  return (
    <SettingsGroup title={t("page.settingsPage.ebooksAndComics")} hint={t("page.settingsPage.common")}>
      <SettingRow
        title={t("page.settingsPage.page")}
        description={t("page.settingsPage.previousNextPageScrollOneViewportInStripMode")}
        value={<kbd>← → PgUp PgDn</kbd>}
      />
      <SettingRow
        title={t("app.backToLibrary")}
        description={t("page.settingsPage.closeReaderAndReturnToLibrary")}
        value={<kbd>Esc</kbd>}
      />
      <SettingRow
        title={t("page.settingsPage.comicZoom")}
        description={t("page.settingsPage.holdCtrlWhileUsingTheMouseWheel")}
        value={<kbd>Ctrl + Wheel</kbd>}
      />
    </SettingsGroup>
  );
}

// Each boundary: what it is about, what happens to the data, and in a word what stays.
const PRIVACY_ROWS = [
  [
    "page.settingsPage.syncedData",
    "page.settingsPage.afterSignInShelvesMetadataProgressNotesHighlightsTagsActivity",
    "page.settingsPage.automatic3",
  ],
  [
    "page.settingsPage.localOnlyData",
    "page.settingsPage.whenSignedOutAllDataStaysLocalComicSourcesExtracted",
    "page.settingsPage.comicResources",
  ],
  [
    "page.settingsPage.originalFileUpload",
    "page.settingsPage.ebookOriginalsEnterTheCloudOnlyWhenYouUseThe",
    "page.settingsPage.perBook",
  ],
  [
    "component.readerAccountPanel.signOut",
    "page.settingsPage.signingOutStopsSyncClearsCredentialsAndHidesCloudOnly",
    "page.settingsPage.keepsLocalData",
  ],
  [
    "page.settingsPage.cloudDeletion",
    "page.settingsPage.afterACloudBookIsDeletedOtherDevicesUpdateAutomatically",
    "page.settingsPage.keepsLocalFiles",
  ],
] as const;

export function PrivacySection() {
  const { t } = useI18n();
  return (
    <SettingsGroup title={t("page.settingsPage.dataBoundaries")} hint={t("page.settingsPage.localFirst")}>
      {PRIVACY_ROWS.map(([title, description, value]) => (
        <SettingRow key={title} title={t(title)} description={t(description)} value={t(value)} />
      ))}
    </SettingsGroup>
  );
}

export function AboutSection({ platform }: { platform: AppPlatform }) {
  const { t } = useI18n();
  return (
    <SettingsGroup title={PRODUCT_NAME} hint={platform.displayName}>
      <SettingRow
        title={t("page.settingsPage.version")}
        description={t("page.settingsPage.brelmReaderForWindows")}
        value={PRODUCT_VERSION}
      />
      {PRODUCT_WEB_ADDRESS ? <SettingRow title={t("page.settingsPage.website")} value={PRODUCT_WEB_ADDRESS} /> : null}
      <SettingRow
        title={t("page.settingsPage.technology")}
        description={BUILDING_BLOCKS}
        value={`${platform.architecture} ${platform.operatingSystem}`}
      />
    </SettingsGroup>
  );
}
