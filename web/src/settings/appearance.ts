// Changing the interface's look: the theme, accent and motion roam with the account through the preference store;
// the material and reduced transparency stay on this installation. Importing this module also makes the window
// re-apply the look whenever a roaming look preference arrives from the host or the other window.
import { listenForRoamingPreferenceChange, saveRoamingPreference } from "../preferences/roamingPreferences";
import { addStartupStep } from "../bridge/startupSteps";
import { STORAGE_KEYS } from "../bridge/windowEvents";
import {
  type AccentColor,
  type AppTheme,
  type Material,
  type Motion,
  applyMaterial,
  applyMotion,
  applyTheme,
} from "../preferences/appearanceState";

export * from "../preferences/appearanceState";

export function setAppTheme(value: AppTheme): Promise<void> {
  return saveRoamingPreference("appTheme", value, () => applyTheme());
}

export function setAccentColor(value: AccentColor): Promise<void> {
  return saveRoamingPreference("accentColor", value, () => applyTheme());
}

export function setMotion(value: Motion): Promise<void> {
  const saved = saveRoamingPreference("motion", value, () => applyMotion());
  // The older on/off switch would otherwise be read by a window that still knows only it.
  window.localStorage.removeItem(STORAGE_KEYS.reduceMotion);
  return saved;
}

export function setPdfFirstPageCover(on: boolean): Promise<void> {
  return saveRoamingPreference("pdfFirstPageCover", on);
}

export function setMaterial(material: Material, reduceTransparency: boolean): void {
  window.localStorage.setItem(STORAGE_KEYS.material, material);
  window.localStorage.setItem(STORAGE_KEYS.reduceTransparency, String(reduceTransparency));
  applyMaterial();
}

addStartupStep(async () => {
  await listenForRoamingPreferenceChange((field) => {
    if (field === "appTheme" || field === "accentColor") applyTheme();
    else if (field === "motion") applyMotion();
  });
});
