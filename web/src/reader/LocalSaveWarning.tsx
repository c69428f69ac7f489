// The banner both windows show while a save to this computer keeps failing: it asks the reader not to quit yet and
// offers to save everything again at once.
import { useEffect, useState } from "react";
import { WINDOW_EVENTS } from "../bridge/windowEvents";
import { useI18n } from "../i18n/useI18n";
import { hasLocalSaveFailure } from "../services/localSave";
import { flushPendingSaves } from "../services/readerApi/saveQueues";

export function LocalSaveWarning() {
  const { t } = useI18n();
  const [failed, setFailed] = useState(hasLocalSaveFailure);
  const [retrying, setRetrying] = useState(false);
  useEffect(() => {
    const onState = (event: Event) => {
      const detail = (event as CustomEvent<{ failed?: unknown }>).detail;
      setFailed(detail?.failed === true);
    };
    window.addEventListener(WINDOW_EVENTS.localSaveState, onState);
    return () => window.removeEventListener(WINDOW_EVENTS.localSaveState, onState);
  }, []);
  if (!failed) return null;
  const retry = () => {
    setRetrying(true);
    flushPendingSaves()
      .catch(() => undefined)
      .finally(() => setRetrying(false));
  };
  return (
    <div className="local-save-warning" role="alert">
      <span>{t("upgrade.localSave.failed")}</span>
      <button type="button" onClick={retry} disabled={retrying}>
        {t("upgrade.localSave.retry")}
      </button>
    </div>
  );
}
