// The window's roaming preference store, on the real local storage, Web Locks and host bridge. Importing this
// module also makes the store the saver of the interface language and part of the save queues' flush of
// everything pending, and runs its initialization at start-up.
import { addStartupStep } from "../bridge/startupSteps";
import { emitHostEvent, invokeHost, isHostAvailable, listenHostEvent } from "../bridge/hostBridge";
import { applyLanguage, registerLanguageSaver } from "../i18n/i18n";
import { registerPreferenceFlush, scheduleSyncTrigger, setLocalSaveFailure } from "../services/localSave";
import type { RoamingField } from "./preferenceFields";
import {
  type PreferenceListener,
  type RoamingPreferenceStore,
  createRoamingPreferenceStore,
} from "./roamingPreferenceStore";

export type { RoamingField } from "./preferenceFields";

let store: RoamingPreferenceStore | undefined;

function windowStore(): RoamingPreferenceStore {
  store ??= createRoamingPreferenceStore({
    storage: window.localStorage,
    locks: typeof navigator !== "undefined" ? navigator.locks : undefined,
    target: window,
    hostAvailable: isHostAvailable,
    invoke: invokeHost,
    listen: listenHostEvent,
    emit: emitHostEvent,
    setLocalSaveFailure,
    scheduleSyncTrigger,
    now: () => Date.now(),
    random: Math.random,
  });
  return store;
}

export function saveRoamingPreference(field: RoamingField, value: unknown, apply?: () => void): Promise<void> {
  return windowStore().saveRoamingPreference(field, value, apply);
}

export function listenForRoamingPreferenceChange(callback: PreferenceListener): Promise<() => void> {
  return windowStore().listenForRoamingPreferenceChange(callback);
}

export function initializeRoamingPreferences(): Promise<void> {
  return windowStore().initializeRoamingPreferences();
}

export function flushRoamingPreferences(): Promise<void> {
  return windowStore().flushRoamingPreferences();
}

registerLanguageSaver((language) => saveRoamingPreference("language", language, applyLanguage));
registerPreferenceFlush(flushRoamingPreferences);

addStartupStep(async () => {
  await initializeRoamingPreferences();
});
addStartupStep(async () => {
  // A language that arrives from the host (sync, sign-in) is applied in this window at once.
  await listenForRoamingPreferenceChange((field) => {
    if (field === "language") applyLanguage();
  });
});
