// Start-up of each window before its first render: apply the stored look and follow it, bring the roaming
// preferences together with the host (a failure is ignored), follow language changes from the other window and
// from the host, and apply the language once.
import { STORAGE_KEYS } from "../bridge/windowEvents";
import { applyLanguage } from "../i18n/i18n";
import { answerExitFlushRequests } from "../services/readerApi/exitFlush";
import { applyAppearance, watchAppearance } from "../preferences/appearanceState";
import { startupSteps } from "../bridge/startupSteps";
import { installReadingThemeTokens } from "../styles/readerThemes";

export async function startWebInterface(): Promise<void> {
  // The look is applied before anything waits, so that the first frame already has the chosen theme.
  applyAppearance();
  installReadingThemeTokens();
  watchAppearance();
  // The exit-flush listener and the steps (in their order) start together and run side by side: each is a round
  // trip to the host, and none waits for another's answer. The window starts all the same when one fails; a failing save shows
  // through the local-save state.
  const flushAnswers = answerExitFlushRequests().catch(() => undefined);
  await Promise.allSettled(startupSteps().map(async (step) => step()));
  window.addEventListener("storage", (event) => {
    if (event.key === STORAGE_KEYS.language) applyLanguage();
  });
  applyLanguage();
  await flushAnswers;
}
