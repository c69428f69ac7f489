// The engine page's preference changes: one configuration change at a time, the latest winning (see the queue). A
// flow or strip change opens the mode's book; other changes restyle or re-spread the open one, and each puts the
// sentence being read back.
import { useEffect, useRef } from "react";
import type { TranslateFunction } from "../../i18n/useI18n";
import type { PagePreferences } from "../usePreferences";
import { needsSerifFont } from "./engineStyles";
import type { NarvokPageRefs } from "./narvokPageRefs";
import { viewModeOf } from "./narvokView";
import type { NavigationControl } from "./navigationControl";
import { waitForSerif } from "./openingHelpers";
import { ConfigurationQueue, type ReaderConfiguration } from "./readerConfiguration";
import type { NarvokStyles } from "./useNarvokStyles";

const messageOf = (failure: unknown) => (failure instanceof Error ? failure.message : String(failure));

export function useConfigurationQueue(nav: NavigationControl): ConfigurationQueue {
  const configurationRef = useRef<ConfigurationQueue | null>(null);
  configurationRef.current ??= new ConfigurationQueue(nav);
  return configurationRef.current;
}

/** The configuration the preferences ask for now. */
export const wantedConfiguration = (prefs: PagePreferences, styles: NarvokStyles): ReaderConfiguration => ({
  styles: JSON.stringify(styles.currentStyles()),
  flow: prefs.flow,
  strip: !!prefs.textStrip,
  layout: prefs.pageLayout,
});

export interface ConfigurationPage {
  refs: NarvokPageRefs;
  configuration: ConfigurationQueue;
  styles: NarvokStyles;
  prefs: PagePreferences;
  /** Bumped by every reading-mode choice: a switch that failed is tried again when chosen again. */
  modeChoice: number;
  forgetEstimate: () => void;
  setBusy: (busy: boolean) => void;
  setError: (message: string) => void;
  t: TranslateFunction;
}

export function useNarvokConfiguration(page: ConfigurationPage): void {
  const { refs, configuration, styles, prefs, modeChoice, forgetEstimate, t } = page;
  useEffect(() => {
    const narvok = refs.narvok.current;
    const view = refs.view.current;
    if (!narvok || !view) return;
    void configuration.request({
      // A family that needs the reading serif gets it loaded first, so the change is laid out once, in it.
      prepare: async () => {
        if (styles.serifRef.current || !needsSerifFont(refs.prefs.current.fontFamily)) return;
        if (await waitForSerif(refs.prefs.current.fontFamily)) styles.setSerifLoaded(true);
      },
      wanted: () => wantedConfiguration(refs.prefs.current, styles),
      switchMode: async (next, isLatest) => {
        const anchor = refs.lastAnchor.current;
        const progression = refs.progress.current || anchor?.progression || 0;
        const mode = viewModeOf({ flow: next.flow, textStrip: next.strip });
        if (mode === "continuous") await narvok.continuous.setWindowAtProgression(progression, "navigation");
        await narvok.open(mode);
        if (!isLatest()) return;
        if (anchor) await narvok.restore(anchor);
        else await narvok.goToProgression(progression);
      },
      respread: (layout) => view.setSpread(layout === "double" ? 2 : 1),
      restyle: async () => {
        await view.setStyles(styles.currentStyles());
      },
      restore: async () => {
        if (refs.lastAnchor.current) await narvok.restore(refs.lastAnchor.current);
      },
      forgetEstimate,
      setBusy: page.setBusy,
      showError: (failure) =>
        page.setError(`${t("page.narvokReaderPage.couldNotChangeReadingMode")}：${messageOf(failure)}`),
    });
    // The queue reads the rest through the page's refs; these are what ask for a change.
  }, [styles.styles, prefs.flow, prefs.pageLayout, prefs.textStrip, modeChoice, configuration, t, forgetEstimate]);
}
