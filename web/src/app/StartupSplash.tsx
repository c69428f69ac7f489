// The start-up splash of the library window, in place of the entry page's static one: it stays at least 420 ms,
// shows its progress bar only after 450 ms and its text after 700 ms (a quick start never flashes them), and fades
// out once the library is ready.
import { useEffect, useRef, useState } from "react";
import { useI18n } from "../i18n/useI18n";
import { markStartup } from "./startupTrace";

export const SPLASH_MIN_VISIBLE_MS = 420;
export const SPLASH_LEAVE_MS = 220;
export const SPLASH_BAR_DELAY_MS = 450;
export const SPLASH_TEXT_DELAY_MS = 700;

export function StartupSplash({ ready = false }: { ready?: boolean }) {
  const { t } = useI18n();
  const mountedAt = useRef(Date.now());
  const [showBar, setShowBar] = useState(false);
  const [showText, setShowText] = useState(false);
  const [leaving, setLeaving] = useState(false);
  const [gone, setGone] = useState(false);

  useEffect(() => {
    const bar = setTimeout(() => setShowBar(true), SPLASH_BAR_DELAY_MS);
    const text = setTimeout(() => setShowText(true), SPLASH_TEXT_DELAY_MS);
    return () => {
      clearTimeout(bar);
      clearTimeout(text);
    };
  }, []);

  useEffect(() => {
    if (!ready) return;
    let removal: ReturnType<typeof setTimeout> | undefined;
    const wait = Math.max(0, SPLASH_MIN_VISIBLE_MS - (Date.now() - mountedAt.current));
    const leave = setTimeout(() => {
      setLeaving(true);
      removal = setTimeout(() => {
        setGone(true);
        markStartup("splash gone");
      }, SPLASH_LEAVE_MS);
    }, wait);
    return () => {
      clearTimeout(leave);
      if (removal) clearTimeout(removal);
    };
  }, [ready]);

  if (gone) return null;
  return (
    <div
      className="startup-splash"
      role="status"
      data-testid="startup-splash"
      data-leaving={leaving}
      style={leaving ? { opacity: 0, transition: `opacity ${SPLASH_LEAVE_MS / 1000}s ease` } : undefined}
    >
      <div className="startup-brand">
        <div className="startup-logo">
          <svg width="64" height="64" viewBox="0 0 256 256" aria-hidden="true">
            <path d="M54 61Q89 54 120 77V193Q89 172 54 179Q46 181 46 172V70Q46 63 54 61Z" fill="#fffdf0" />
            <path d="M136 77Q164 53 201 60Q209 62 209 70V173Q209 181 201 180Q166 175 136 193Z" fill="#fffdf0" />
            <path d="M178 59Q189 58 201 60Q209 62 209 70V101Q195 78 178 77Z" fill="#dceee8" />
          </svg>
        </div>
        <div className="startup-copy">
          <div className="startup-caption">Brelm Reader</div>
          <div className="startup-motto">{t("component.startupSplash.keepReadingClose")}</div>
        </div>
      </div>
      {showBar ? <div className="startup-progress" aria-hidden="true" /> : null}
      {showText ? <div className="startup-status">{t("component.startupSplash.preparingYourLibrary")}</div> : null}
    </div>
  );
}
