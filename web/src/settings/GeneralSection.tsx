// The settings page's general section: interface language, appearance and the window behaviour.
import { useState } from "react";
import { type Language, setLanguage } from "../i18n/i18n";
import { useI18n } from "../i18n/useI18n";
import {
  ACCENT_COLORS,
  ACCENT_TONES,
  type AccentColor,
  type AppTheme,
  type Material,
  type Motion,
  readAccentColor,
  readAppTheme,
  readMaterial,
  readMotion,
  readReduceTransparency,
  setAccentColor,
  setAppTheme,
  setMaterial,
  setMotion,
} from "./appearance";
import { ReaderWindowSettings } from "./ReaderWindowSettings";
import { ChoiceRow, SettingRow, SettingsGroup } from "./settingsRows";
import { useRoamingRefresh } from "./useRoamingRefresh";

const LANGUAGE_CHOICES: { value: Language; label: string }[] = [
  { value: "zh-CN", label: "简体中文" },
  { value: "zh-TW", label: "繁體中文" },
  { value: "en-US", label: "English" },
];

const ACCENT_KEYS: Record<AccentColor, string> = {
  jade: "page.settingsPage.jade",
  blue: "page.settingsPage.blue",
  coral: "page.settingsPage.coral",
  violet: "page.settingsPage.violet",
  amber: "page.settingsPage.amber",
  forest: "page.settingsPage.forest",
};

interface Look {
  theme: AppTheme;
  accent: AccentColor;
  motion: Motion;
}

function readLook(): Look {
  return { theme: readAppTheme(), accent: readAccentColor(), motion: readMotion() };
}

// A failed write of a roaming preference shows through the local-save state; the value stays applied here.
const ignore = () => undefined;

export interface GeneralSectionProps {
  closeToTray: boolean;
  onToggleCloseToTray: () => void;
}

export function GeneralSection({ closeToTray, onToggleCloseToTray }: GeneralSectionProps) {
  const { t, language } = useI18n();
  const [look, setLook] = useState(readLook);
  const [material, setMaterialState] = useState(readMaterial);
  const [reduceTransparency, setReduceTransparency] = useState(readReduceTransparency);
  useRoamingRefresh(() => {
    setLook(readLook());
    setMaterialState(readMaterial());
    setReduceTransparency(readReduceTransparency());
  });

  const changeMaterial = (nextMaterial: Material, nextReduce: boolean) => {
    setMaterialState(nextMaterial);
    setReduceTransparency(nextReduce);
    setMaterial(nextMaterial, nextReduce);
  };

  return (
    <>
      <SettingsGroup title={t("page.settingsPage.language")} hint={t("page.settingsPage.instant")}>
        <ChoiceRow
          title={t("page.settingsPage.interfaceLanguage")}
          description={t("page.settingsPage.savedLocallyAndAppliedImmediately")}
          choices={LANGUAGE_CHOICES}
          active={language}
          onChoose={(value) => void setLanguage(value).catch(ignore)}
        />
      </SettingsGroup>
      <SettingsGroup title={t("page.settingsPage.appearance")} hint={t("page.settingsPage.softAndClear")}>
        <ChoiceRow<AppTheme>
          title={t("page.settingsPage.appTheme")}
          description={t("page.settingsPage.controlsAppChromeWithoutChangingBookThemes")}
          choices={[
            { value: "system", label: t("page.settingsPage.system") },
            { value: "warm", label: t("page.settingsPage.warm") },
            { value: "light", label: t("page.settingsPage.light") },
            { value: "dark", label: t("page.settingsPage.dark") },
          ]}
          active={look.theme}
          onChoose={(theme) => {
            setLook((current) => ({ ...current, theme }));
            setAppTheme(theme).catch(ignore);
          }}
        />
        <ChoiceRow<AccentColor>
          title={t("page.settingsPage.accentColor")}
          description={t("page.settingsPage.usedForButtonsSelectionAndProgress")}
          choices={ACCENT_COLORS.map((accent) => ({
            value: accent,
            label: t(ACCENT_KEYS[accent]),
            swatch: ACCENT_TONES[accent],
          }))}
          active={look.accent}
          onChoose={(accent) => {
            setLook((current) => ({ ...current, accent }));
            setAccentColor(accent).catch(ignore);
          }}
        />
        <ChoiceRow<Motion>
          title={t("page.settingsPage.motion")}
          description={t("page.settingsPage.disableStartupOpeningPagingAndPanelMotionWhileKeepingLoading")}
          choices={[
            { value: "system", label: t("page.settingsPage.system") },
            { value: "full", label: t("page.settingsPage.full") },
            { value: "reduced", label: t("page.ebookReaderPage.off") },
          ]}
          active={look.motion}
          onChoose={(motion) => {
            setLook((current) => ({ ...current, motion }));
            setMotion(motion).catch(ignore);
          }}
        />
        <ChoiceRow<Material>
          title={t("upgrade.material.title")}
          description={t("upgrade.material.hint")}
          choices={[
            { value: "standard", label: t("upgrade.material.standard") },
            { value: "lightweight", label: t("upgrade.material.lightweight") },
          ]}
          active={material}
          onChoose={(next) => changeMaterial(next, reduceTransparency)}
        />
        <SettingRow
          title={t("upgrade.material.transparency")}
          description={t("upgrade.material.transparencyHint")}
          toggle={reduceTransparency}
          value={t(reduceTransparency ? "upgrade.common.on" : "page.settingsPage.off")}
          onClick={() => changeMaterial(material, !reduceTransparency)}
        />
      </SettingsGroup>
      <SettingsGroup title={t("page.settingsPage.window")} hint={t("page.settingsPage.trayAware")}>
        <ReaderWindowSettings />
        <SettingRow
          title={t("page.settingsPage.whenClosingMainWindow")}
          description={t("page.settingsPage.whenEnabledXHidesTheMainWindowToTheTray")}
          value={t(closeToTray ? "page.settingsPage.hideToTray" : "page.settingsPage.quitApp")}
          onClick={onToggleCloseToTray}
        />
      </SettingsGroup>
    </>
  );
}
