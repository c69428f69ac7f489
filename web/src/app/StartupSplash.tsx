// The start-up splash the web interface shows once it has rendered, in place of the entry page's static one.
import { useI18n } from "../i18n/useI18n";

export function StartupSplash() {
  const { t } = useI18n();
  return (
    <div className="startup-splash" role="status">
      <div className="startup-brand">
        <div className="startup-logo">
          <svg width="64" height="64" viewBox="0 0 256 256" aria-hidden="true">
            <path d="M54 61Q89 54 120 77V193Q89 172 54 179Q46 181 46 172V70Q46 63 54 61Z" fill="#fffdf0" />
            <path d="M136 77Q164 53 201 60Q209 62 209 70V173Q209 181 201 180Q166 175 136 193Z" fill="#fffdf0" />
            <path d="M178 59Q189 58 201 60Q209 62 209 70V101Q195 78 178 77Z" fill="#dceee8" />
          </svg>
        </div>
        <div className="startup-copy">
          <div className="startup-caption">BRELM READER</div>
          <div className="startup-motto">{t("component.startupSplash.keepReadingClose")}</div>
        </div>
      </div>
      <div className="startup-progress" aria-hidden="true" />
      <div className="startup-status">{t("component.startupSplash.preparingYourLibrary")}</div>
    </div>
  );
}
