// The back and forward buttons of the reader toolbars: they return to where the reader was before a jump (a seek,
// a contents entry) by asking the host to open the publication at the remembered position, after every pending
// save has reached the host.
import { ArrowLeft, ArrowRight } from "lucide-react";
import { useState, useSyncExternalStore } from "react";
import {
  getLocationHistoryState,
  getLocationHistoryVersion,
  navigateLocationHistory,
  subscribeLocationHistory,
} from "../../bridge/locationHistory";
import { useI18n } from "../../i18n/useI18n";
import { showToast } from "../../ui/feedback";
import { openReaderWindow } from "../../services/readerApi/reader";
import { flushPendingSaves } from "../../services/readerApi/saveQueues";
import { IconButton } from "../readerChrome";
import { useReaderFrame } from "../readerFrameContext";

export function ReaderJumpButtons({ publicationId }: { publicationId: string }) {
  const { t } = useI18n();
  const { ready } = useReaderFrame();
  useSyncExternalStore(subscribeLocationHistory, getLocationHistoryVersion);
  const state = getLocationHistoryState(publicationId);
  const [jumping, setJumping] = useState(false);
  const jump = async (direction: "back" | "forward") => {
    setJumping(true);
    try {
      await flushPendingSaves().catch(() => undefined);
      await navigateLocationHistory(publicationId, direction, (locator) =>
        openReaderWindow(publicationId, locator, false),
      );
    } catch {
      showToast(t("upgrade.jump.failed"), "error");
    } finally {
      setJumping(false);
    }
  };
  return (
    <div className="reader-jump-buttons" role="group">
      <IconButton
        label={t("upgrade.jump.back")}
        disabled={jumping || !ready || !state.back}
        onClick={() => jump("back")}
      >
        <ArrowLeft size={18} aria-hidden />
      </IconButton>
      <IconButton
        label={t("upgrade.jump.forward")}
        disabled={jumping || !ready || !state.forward}
        onClick={() => jump("forward")}
      >
        <ArrowRight size={18} aria-hidden />
      </IconButton>
    </div>
  );
}
