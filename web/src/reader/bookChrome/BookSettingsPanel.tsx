// The reading settings panel of the book pages: the reader window block, typography sliders, the page fit of PDF
// or the width and alignment of reflowable text, and TXT chapter detection. The page says which book it shows;
// the panel only turns controls into preference changes. A press outside the panel and its toggle closes it.
import { X } from "lucide-react";
import { type ReactNode, useEffect, useRef } from "react";
import { useI18n } from "../../i18n/useI18n";
import { ReaderWindowSettingsBlock } from "../ReaderFrameDialogs";
import type { EbookPreferences } from "../../preferences/readerPreferences";

export type SettingsPreferences = Pick<
  EbookPreferences,
  "lineHeight" | "paragraphSpacing" | "letterSpacing" | "contentWidth" | "textAlign" | "pdfFit" | "flow" | "txtTocMode"
>;

export interface BookSettingsPanelProps {
  preferences: SettingsPreferences;
  onChange: (change: Partial<EbookPreferences>) => void;
  onReset: () => void;
  onClose: () => void;
  /** What the page shows: a PDF, a TXT book or another reflowable book. */
  format: "pdf" | "txt" | "book";
  /** The EPUB page's variant: sliders never disabled, letter spacing always shown, its own width label. */
  variant?: "engine" | "epub";
}

const TXT_MODES: readonly EbookPreferences["txtTocMode"][] = ["off", "strict", "standard", "broad"];

function Slider(props: {
  label: string;
  value: number;
  min: number;
  max: number;
  step: number;
  shown: string;
  disabled?: boolean;
  onChange: (value: number) => void;
}) {
  return (
    <label className="reader-settings-slider">
      <span>{props.label}</span>
      <input
        type="range"
        min={props.min}
        max={props.max}
        step={props.step}
        value={props.value}
        disabled={props.disabled}
        onChange={(event) => props.onChange(Number(event.target.value))}
      />
      <output>{props.shown}</output>
    </label>
  );
}

function Choice({ active, onClick, children }: { active: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button type="button" aria-pressed={active} onClick={onClick}>
      {children}
    </button>
  );
}

export function BookSettingsPanel({
  preferences,
  onChange,
  onReset,
  onClose,
  format,
  variant = "engine",
}: BookSettingsPanelProps) {
  const { t } = useI18n();
  const panel = useRef<HTMLElement>(null);
  const close = useRef(onClose);
  close.current = onClose;
  const epub = variant === "epub";
  const pdf = format === "pdf" && !epub;

  useEffect(() => {
    const onPress = (event: PointerEvent) => {
      const target = event.target;
      if (!(target instanceof Node) || panel.current?.contains(target)) return;
      if (target instanceof Element && target.closest("[data-reader-settings-toggle='true']")) return;
      close.current();
    };
    document.addEventListener("pointerdown", onPress, true);
    return () => document.removeEventListener("pointerdown", onPress, true);
  }, []);

  return (
    <section ref={panel} className="reader-settings-panel" aria-label={t("component.readerChrome.readingSettings")}>
      <header className="reader-settings-heading">
        <h2>{t("component.readerChrome.readingSettings")}</h2>
        <button type="button" title={epub ? t("page.ebookReaderPage.reset") : undefined} onClick={onReset}>
          {t("page.ebookReaderPage.resetReadingSettings")}
        </button>
        <button
          type="button"
          aria-label={t("page.ebookReaderPage.closeReadingSettings")}
          title={epub ? t("app.close") : t("page.ebookReaderPage.closeReadingSettings")}
          onClick={onClose}
        >
          <X size={16} aria-hidden />
        </button>
      </header>
      {/* The window's own block under the panel's heading: above it, it read as a row without a title. */}
      <ReaderWindowSettingsBlock inReader />
      <section className="reader-settings-section">
        <h3>{t("page.ebookReaderPage.typography")}</h3>
        <Slider
          label={t("page.ebookReaderPage.lineSpacing")}
          value={preferences.lineHeight}
          min={1.35}
          max={2.6}
          step={0.05}
          shown={preferences.lineHeight.toFixed(1)}
          disabled={pdf}
          onChange={(lineHeight) => onChange({ lineHeight })}
        />
        <Slider
          label={t("page.ebookReaderPage.paragraphSpacing")}
          value={preferences.paragraphSpacing}
          min={0}
          max={2}
          step={0.1}
          shown={preferences.paragraphSpacing.toFixed(1)}
          disabled={pdf}
          onChange={(paragraphSpacing) => onChange({ paragraphSpacing })}
        />
        {pdf ? null : (
          <Slider
            label={t("page.ebookReaderPage.letterSpacing")}
            value={preferences.letterSpacing}
            min={0}
            max={0.16}
            step={0.01}
            shown={preferences.letterSpacing.toFixed(2)}
            onChange={(letterSpacing) => onChange({ letterSpacing })}
          />
        )}
      </section>
      {pdf ? (
        <section className="reader-settings-section">
          <h3>{t("page.narvokReaderPage.pageFit")}</h3>
          <p className="reader-settings-caption">{t("page.narvokReaderPage.sizingScrollingOnly")}</p>
          <div className="reader-settings-choices" role="group">
            {(["width", "height"] as const).map((fit) => (
              <button
                key={fit}
                type="button"
                aria-pressed={preferences.flow === "scrolled" && preferences.pdfFit === fit}
                disabled={preferences.flow !== "scrolled"}
                onClick={() => onChange({ pdfFit: fit })}
              >
                {t(fit === "width" ? "page.comicReaderPage.fitWidth" : "page.comicReaderPage.fitHeight")}
              </button>
            ))}
          </div>
          {preferences.flow !== "scrolled" ? (
            <p className="reader-settings-note">{t("page.narvokReaderPage.inPagedModeEachPageAlwaysFitsTheScreen")}</p>
          ) : null}
        </section>
      ) : (
        <section className="reader-settings-section">
          <h3>{t("page.ebookReaderPage.pageLayout")}</h3>
          <Slider
            label={t(epub ? "page.ebookReaderPage.readingContentWidth" : "page.narvokReaderPage.scrollingWidth")}
            value={preferences.contentWidth}
            min={600}
            max={1320}
            step={20}
            shown={`${Math.round(preferences.contentWidth)}px`}
            onChange={(contentWidth) => onChange({ contentWidth })}
          />
          <div className="reader-settings-choices" role="group" aria-label={t("page.ebookReaderPage.textAlignment")}>
            <Choice active={preferences.textAlign === "left"} onClick={() => onChange({ textAlign: "left" })}>
              {t("page.ebookReaderPage.left")}
            </Choice>
            <Choice active={preferences.textAlign === "justify"} onClick={() => onChange({ textAlign: "justify" })}>
              {t("page.ebookReaderPage.justify")}
            </Choice>
          </div>
        </section>
      )}
      {format === "txt" ? (
        <section className="reader-settings-section">
          <h3>{t("page.ebookReaderPage.txtChapterDetection")}</h3>
          <div className="reader-settings-choices" role="group">
            {TXT_MODES.map((mode) => (
              <Choice
                key={mode}
                active={preferences.txtTocMode === mode}
                onClick={() => onChange({ txtTocMode: mode })}
              >
                {t(`page.ebookReaderPage.${mode}`)}
              </Choice>
            ))}
          </div>
        </section>
      ) : null}
    </section>
  );
}
