// The library window's own title bar (the window has no system decorations): a drag area that moves the window on a
// primary press and maximizes or restores it on a double click, and the buttons minimize, maximize or restore, and
// close. The maximized state is read at mount and after every resize; an older answer never overwrites a newer one.
import { Copy, Minus, Square, X } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { isHostAvailable } from "../bridge/hostBridge";
import { useI18n } from "../i18n/useI18n";
import { windowOps } from "../bridge/windowOps";

export function WindowTitleBar() {
  const { t } = useI18n();
  const [maximized, setMaximized] = useState(false);
  const asked = useRef(0);

  const reread = useCallback(() => {
    const ask = ++asked.current;
    windowOps.isMaximized().then(
      (value) => {
        if (ask === asked.current) setMaximized(value);
      },
      () => undefined,
    );
  }, []);

  useEffect(() => {
    reread();
    window.addEventListener("resize", reread);
    return () => window.removeEventListener("resize", reread);
  }, [reread]);

  const toggleMaximize = () => void windowOps.toggleMaximize().then(reread, () => undefined);
  if (!isHostAvailable()) return null;
  const sizeLabel = maximized ? t("app.restore") : t("app.maximize");
  return (
    <header className="library-titlebar" data-testid="library-titlebar">
      <div
        className="library-titlebar-drag"
        data-testid="library-titlebar-drag"
        onMouseDown={(event) => {
          if (event.button === 0 && event.detail < 2) windowOps.startDragging().catch(() => undefined);
        }}
        onDoubleClick={toggleMaximize}
      />
      <div className="library-titlebar-buttons">
        <button
          type="button"
          aria-label={t("app.minimize")}
          title={t("app.minimize")}
          onClick={() => void windowOps.minimize().catch(() => undefined)}
        >
          <Minus size={16} aria-hidden />
        </button>
        <button type="button" aria-label={sizeLabel} title={sizeLabel} onClick={toggleMaximize}>
          {maximized ? <Copy size={14} aria-hidden /> : <Square size={14} aria-hidden />}
        </button>
        <button
          type="button"
          className="library-titlebar-close"
          aria-label={t("app.close")}
          title={t("app.close")}
          onClick={() => void windowOps.close().catch(() => undefined)}
        >
          <X size={16} aria-hidden />
        </button>
      </div>
    </header>
  );
}
