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
    <SettingsGroup title={t("page.settingsPage.keyboard")}>
      <SettingRow title={t("page.settingsPage.pageTurning")} value={<kbd>← → PgUp PgDn</kbd>} />
      <SettingRow title={t("page.settingsPage.backToLibrary")} value={<kbd>Esc</kbd>} />
      <SettingRow title={t("page.settingsPage.comicZoom")} value={<kbd>Ctrl + Wheel</kbd>} />
    </SettingsGroup>
  );
}

const PRIVACY_ROWS = [
  ["page.settingsPage.syncedData", "page.settingsPage.afterSignInShelvesMetadataProgressNotesHighlightsTagsActivity"],
  ["page.settingsPage.localOnlyData", "page.settingsPage.whatStaysLocalDescription"],
  ["page.settingsPage.originalFileUpload", "page.settingsPage.ebookOriginalsEnterTheCloudOnlyWhenYouUseThe"],
  ["page.settingsPage.signingOut", "page.settingsPage.signingOutStopsSyncClearsCredentialsAndHidesCloudOnly"],
  ["page.settingsPage.cloudDeletion", "page.settingsPage.afterACloudBookIsDeletedOtherDevicesUpdateAutomatically"],
] as const;

export function PrivacySection() {
  const { t } = useI18n();
  return (
    <SettingsGroup title={t("page.settingsPage.dataBoundaries")}>
      {PRIVACY_ROWS.map(([title, description]) => (
        <SettingRow key={title} title={t(title)} description={t(description)} />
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
