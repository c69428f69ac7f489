// The two share pictures (chosen notes; chosen statistics sections), their default file names and saving them:
// through the native save dialog and the host's image command, or as a download without the host.
import { isHostAvailable, saveFileDialog } from "../bridge/hostBridge";
import { currentLanguage } from "../i18n/i18n";
import { type ReaderNote, readerApi } from "../services/readerApi";
import { annotationColorHex, notePlaceLabel, parseLocator } from "./annotations";
import {
  COLORS,
  MARGIN,
  SHARE_WIDTH,
  createSurface,
  divider,
  drawContained,
  drawCovered,
  fitText,
  font,
  loadImages,
  roundedRect,
  text,
  toPngFile,
  wrapText,
} from "./shareDrawing";
import type { CalendarDay } from "./statsModel";
import { formatClockDuration } from "./statsModel";
import { formatName, shortFormatName } from "../i18n/formatName";

export type Translate = (key: string, values?: Record<string, unknown>) => string;

export const MAX_SHARED_NOTES = 12;

export function shareImageName(kind: "notes" | "stats", translate: Translate, now = new Date()): string {
  const label = translate(
    kind === "notes"
      ? "component.readerNotesShareDialog.readingNotes2"
      : "component.readingStatsShareDialog.readingStatistics2",
  );
  return `Brelm-Reader-${label}-${now.toISOString().slice(0, 10)}.png`;
}

function noteImagePath(note: ReaderNote): string | null {
  if (note.imagePath) return note.imagePath;
  const pagePath = parseLocator(note.locatorJson)?.pagePath;
  return typeof pagePath === "string" && pagePath !== "" ? pagePath : null;
}

const longDate = (language: string) =>
  new Date().toLocaleDateString(language, { year: "numeric", month: "long", day: "numeric" });

function drawHeader(ctx: CanvasRenderingContext2D, second: string, third: string, language: string): void {
  text(ctx, "Brelm Reader", MARGIN, 66, "800 38px", COLORS.strong);
  text(ctx, second, 56, 99, "700 16px", COLORS.accent);
  text(ctx, third, 56, 128, "400 14px", COLORS.muted);
  text(ctx, longDate(language), SHARE_WIDTH - MARGIN, 101, "400 12px", COLORS.muted, "right");
  divider(ctx, 151);
}

function drawFooter(ctx: CanvasRenderingContext2D, height: number, offset: number, right: string): void {
  divider(ctx, height - offset);
  text(ctx, "Brelm Reader", MARGIN, height - offset + 27, "400 12px", COLORS.muted);
  text(ctx, right, SHARE_WIDTH - MARGIN, height - offset + 27, "400 12px", COLORS.muted, "right");
}

export function notesImageHeight(notes: readonly ReaderNote[]): number {
  return 176 + notes.reduce((sum, note) => sum + (noteImagePath(note) ? 286 : 222) + 14, 0) + 64;
}

export async function renderNotesShareImage(notes: readonly ReaderNote[], translate: Translate): Promise<File> {
  const language = currentLanguage();
  const height = notesImageHeight(notes);
  const { canvas, ctx } = createSurface(height);
  const images = await loadImages(notes.map(noteImagePath));
  drawHeader(
    ctx,
    translate("component.readerNotesShareDialog.readingNotes"),
    translate("component.readerNotesShareDialog.notesAndHighlights", { length: notes.length }),
    language,
  );
  let y = 176;
  for (const note of notes) {
    const path = noteImagePath(note);
    const cardHeight = path ? 286 : 222;
    const image = path ? images.get(path) : undefined;
    const x = MARGIN;
    ctx.fillStyle = COLORS.card;
    ctx.strokeStyle = COLORS.border;
    roundedRect(ctx, x, y, 1092, cardHeight, 8);
    ctx.fill();
    ctx.stroke();
    ctx.fillStyle = annotationColorHex(note.color);
    ctx.fillRect(x, y, 6, cardHeight);
    const fitWidth = image ? 720 : 1044;
    text(
      ctx,
      translate(
        note.annotationKind === "note"
          ? "component.readerNotesShareDialog.note"
          : "component.readerNotesShareDialog.highlight",
      ),
      x + 24,
      y + 31,
      "700 12px",
      COLORS.accent,
    );
    ctx.font = font("700 20px");
    text(ctx, fitText(ctx, note.publicationTitle, fitWidth), x + 24, y + 61, "700 20px", COLORS.strong);
    const meta = `${note.publicationAuthor || translate("component.bookCard.unknownAuthor")} · ${formatName(note.format)} · ${notePlaceLabel(note, translate)}`;
    ctx.font = font("400 12px");
    text(ctx, fitText(ctx, meta, fitWidth), x + 24, y + 84, "400 12px", COLORS.muted);
    ctx.font = font("400 14px");
    ctx.fillStyle = "#68706b";
    const quote =
      note.targetKind === "page"
        ? translate("component.readerNotesShareDialog.comicPageMarker")
        : `“${note.quoteText}”`;
    wrapText(ctx, quote, x + 24, y + 116, image ? 790 : 1044, 22, 3);
    if (note.noteText) {
      ctx.font = font("600 14px");
      ctx.fillStyle = COLORS.strong;
      wrapText(ctx, note.noteText, x + 24, y + 180, image ? 790 : 1044, 22, image ? 3 : 1);
    }
    const created = new Date(note.createdAt);
    const createdText = Number.isNaN(created.getTime()) ? "—" : created.toLocaleString(language);
    text(
      ctx,
      `${translate("component.readerNotesShareDialog.created")} ${createdText}`,
      x + 24,
      y + cardHeight - 20,
      "400 11px",
      "#89938e",
    );
    if (image) {
      ctx.fillStyle = "#eef2f0";
      ctx.strokeStyle = COLORS.border;
      roundedRect(ctx, x + 1092 - 238, y + 20, 210, cardHeight - 40, 6);
      ctx.fill();
      ctx.stroke();
      ctx.save();
      roundedRect(ctx, x + 1092 - 232, y + 26, 198, cardHeight - 52, 4);
      ctx.clip();
      drawContained(ctx, image, x + 1092 - 232, y + 26, 198, cardHeight - 52);
      ctx.restore();
    }
    y += cardHeight + 14;
  }
  drawFooter(ctx, height, 49, translate("component.readerNotesShareDialog.fromLocalReadingNotes"));
  return toPngFile(canvas, shareImageName("notes", translate));
}

export type StatsSection = "overview" | "trend" | "calendar" | "titles";
export const STATS_SECTIONS: readonly StatsSection[] = ["overview", "trend", "calendar", "titles"];

export interface StatsShareTitle {
  publicationId: string;
  title: string;
  author: string;
  format: string;
  coverPath: string | null;
  totalSeconds: number;
  sessionCount: number;
  lastReadLabel: string;
}

export interface StatsShareData {
  language: string;
  rangeLabel: string;
  granularityLabel: string;
  chartType: "line" | "bar";
  calendarYear: number;
  summary: { label: string; value: string }[];
  trend: { key: string; label: string; totalSeconds: number; titleCount: number; sessionCount: number }[];
  trendTitleCount: number;
  calendar: CalendarDay[];
  selectedDay: CalendarDay | undefined;
  titles: StatsShareTitle[];
  titlePage: number;
  titlePageCount: number;
}

export function statsSectionHeight(section: StatsSection, data: StatsShareData): number {
  if (section === "overview") return 250;
  if (section === "trend") return 390;
  if (section === "calendar") return 380;
  return 122 + 72 * data.titles.length;
}

export function statsImageHeight(data: StatsShareData, sections: ReadonlySet<StatsSection>): number {
  return (
    180 + STATS_SECTIONS.filter((s) => sections.has(s)).reduce((sum, s) => sum + statsSectionHeight(s, data), 0) + 70
  );
}

const CARD_BARS = ["#3e806d", "#c36f3f", "#567b98", "#a55f72", "#9a781f", "#77629a"];
const LEVEL_FILLS = ["#e9efec", "#cae0d8", "#9bc7b7", "#69aa94", "#3e806d", "#245b4c"];

function sectionTitle(ctx: CanvasRenderingContext2D, title: string, note: string, y: number): void {
  text(ctx, title, MARGIN, y + 42, "700 24px", COLORS.strong);
  text(ctx, note, SHARE_WIDTH - MARGIN, y + 40, "400 14px", COLORS.muted, "right");
}

function drawOverview(ctx: CanvasRenderingContext2D, data: StatsShareData, y: number, t: Translate): void {
  sectionTitle(
    ctx,
    t("component.readingStatsShareDialog.readingOverview"),
    t("page.readingStatsPage.allTimeReading"),
    y,
  );
  const width = (1092 - 28) / 3;
  data.summary.slice(0, 6).forEach((card, index) => {
    const x = MARGIN + (index % 3) * (width + 14);
    const top = y + 66 + Math.floor(index / 3) * 82;
    ctx.fillStyle = COLORS.card;
    roundedRect(ctx, x, top, width, 68, 7);
    ctx.fill();
    ctx.fillStyle = CARD_BARS[index];
    ctx.fillRect(x, top, 5, 68);
    text(ctx, card.label, x + 20, top + 26, "400 13px", COLORS.muted);
    ctx.font = font("700 21px");
    text(ctx, fitText(ctx, card.value, width - 40), x + 20, top + 52, "700 21px", COLORS.strong);
  });
}

function drawTrend(ctx: CanvasRenderingContext2D, data: StatsShareData, y: number, t: Translate): void {
  sectionTitle(
    ctx,
    t("component.readingStatsShareDialog.readingTrend"),
    `${data.granularityLabel} · ${data.rangeLabel}`,
    y,
  );
  const top = y + 82;
  const bottom = y + 302;
  const points = data.trend;
  ctx.strokeStyle = COLORS.border;
  for (let line = 0; line < 5; line += 1) {
    const ly = top + ((bottom - top) * line) / 4;
    ctx.beginPath();
    ctx.moveTo(80, ly);
    ctx.lineTo(1120, ly);
    ctx.stroke();
  }
  const maxSeconds = Math.max(1, ...points.map((p) => p.totalSeconds));
  const maxTitles = Math.max(1, ...points.map((p) => p.titleCount));
  const yOf = (value: number, max: number) => bottom - (value / max) * (bottom - top);
  if (data.chartType === "bar") {
    const slot = 1040 / Math.max(1, points.length);
    const barWidth = Math.max(2, Math.min(12, slot * 0.28));
    points.forEach((point, index) => {
      const centre = 80 + slot * (index + 0.5);
      ctx.fillStyle = "#3e806d";
      ctx.fillRect(
        centre - 1 - barWidth,
        yOf(point.totalSeconds, maxSeconds),
        barWidth,
        bottom - yOf(point.totalSeconds, maxSeconds),
      );
      ctx.fillStyle = "#c36f3f";
      ctx.fillRect(centre + 1, yOf(point.titleCount, maxTitles), barWidth, bottom - yOf(point.titleCount, maxTitles));
    });
  } else {
    const xOf = (index: number) => (points.length === 1 ? 600 : 80 + (index * 1040) / (points.length - 1));
    for (const [color, value, max] of [
      ["#3e806d", (p: (typeof points)[number]) => p.totalSeconds, maxSeconds],
      ["#c36f3f", (p: (typeof points)[number]) => p.titleCount, maxTitles],
    ] as const) {
      ctx.strokeStyle = color;
      ctx.lineWidth = 4;
      ctx.lineJoin = "round";
      ctx.lineCap = "round";
      ctx.beginPath();
      points.forEach((point, index) => {
        const px = xOf(index);
        const py = yOf(value(point), max);
        if (index === 0) ctx.moveTo(px, py);
        else ctx.lineTo(px, py);
      });
      ctx.stroke();
      // One day is one point, which a line of no length never draws: it is drawn as a dot.
      if (points.length === 1) {
        ctx.fillStyle = color;
        ctx.beginPath();
        ctx.arc(xOf(0), yOf(value(points[0]), max), 6, 0, 2 * Math.PI);
        ctx.fill();
      }
    }
    ctx.lineWidth = 1;
  }
  const labels = Math.min(6, points.length);
  for (let k = 0; k < labels; k += 1) {
    const index = labels === 1 ? 0 : Math.round((k * (points.length - 1)) / (labels - 1));
    const px =
      data.chartType === "bar"
        ? 80 + (1040 / points.length) * (index + 0.5)
        : points.length === 1
          ? 600
          : 80 + (index * 1040) / (points.length - 1);
    text(ctx, points[index].label, px, bottom + 24, "400 12px", COLORS.muted, "center");
  }
  const seconds = points.reduce((sum, p) => sum + p.totalSeconds, 0);
  const sessions = points.reduce((sum, p) => sum + p.sessionCount, 0);
  text(
    ctx,
    `● ${t("component.readingStatsShareDialog.duration")} ${formatClockDuration(seconds)}`,
    80,
    y + 344,
    "400 13px",
    "#3e806d",
  );
  text(
    ctx,
    `● ${t("component.readingStatsShareDialog.titles")} ${data.trendTitleCount}`,
    350,
    y + 344,
    "400 13px",
    "#c36f3f",
  );
  text(ctx, `● ${t("component.readingStatsShareDialog.sessions")} ${sessions}`, 540, y + 344, "400 13px", "#567b98");
}

function drawCalendar(
  ctx: CanvasRenderingContext2D,
  data: StatsShareData,
  y: number,
  t: Translate,
  covers: Map<string, CanvasImageSource & { width: number; height: number }>,
): void {
  const active = data.calendar.filter((day) => day.totalSeconds > 0 || day.sessionCount > 0).length;
  sectionTitle(
    ctx,
    t("component.readingStatsShareDialog.readingCalendar"),
    `${data.calendarYear} · ${active} ${t("component.readingStatsShareDialog.activeDays", { count: active })}`,
    y,
  );
  const first = data.calendar[0];
  const offset = first ? (first.date.getDay() + 6) % 7 : 0;
  let lastMonthColumn = -1;
  data.calendar.forEach((day, index) => {
    const column = Math.floor((index + offset) / 7);
    const row = (index + offset) % 7;
    const x = MARGIN + column * 14;
    const top = y + 96 + row * 14;
    if (day.date.getDate() === 1 && column !== lastMonthColumn) {
      lastMonthColumn = column;
      text(ctx, day.date.toLocaleDateString(data.language, { month: "short" }), x, y + 82, "400 11px", COLORS.muted);
    }
    ctx.fillStyle = LEVEL_FILLS[day.intensity] ?? LEVEL_FILLS[0];
    roundedRect(ctx, x, top, 10, 10, 2);
    ctx.fill();
    if (data.selectedDay?.key === day.key) {
      ctx.strokeStyle = "#17221e";
      ctx.lineWidth = 2;
      roundedRect(ctx, x - 1, top - 1, 12, 12, 3);
      ctx.stroke();
      ctx.lineWidth = 1;
    }
  });
  const day = data.selectedDay;
  ctx.fillStyle = COLORS.card;
  roundedRect(ctx, 835, y + 74, 311, 250, 7);
  ctx.fill();
  if (!day) return;
  ctx.font = font("700 18px");
  text(ctx, fitText(ctx, day.fullLabel, 270), 855, y + 108, "700 18px", COLORS.strong);
  text(ctx, formatClockDuration(day.totalSeconds), 855, y + 142, "700 24px", COLORS.accent);
  text(
    ctx,
    `${t("component.readingStatsShareDialog.readingTime")} · ${day.titleCount} ${t("component.readingStatsShareDialog.titles")} · ${day.sessionCount} ${t("component.readingStatsShareDialog.sessions")}`,
    855,
    y + 164,
    "400 12px",
    COLORS.muted,
  );
  if (day.books.length === 0) {
    text(
      ctx,
      t("component.readingStatsShareDialog.noReadingActivityOnThisDay"),
      855,
      y + 204,
      "400 12px",
      COLORS.muted,
    );
    return;
  }
  day.books.slice(0, 2).forEach((book, index) => {
    const top = y + 184 + index * 63;
    const cover = book.coverPath ? covers.get(book.coverPath) : undefined;
    ctx.save();
    roundedRect(ctx, 855, top, 32, 44, 5);
    ctx.clip();
    if (cover) drawCovered(ctx, cover, 855, top, 32, 44);
    else {
      ctx.fillStyle = "#dce9e4";
      ctx.fillRect(855, top, 32, 44);
      text(ctx, shortFormatName(book.format), 871, top + 27, "700 13px", "#3d7162", "center");
    }
    ctx.restore();
    ctx.font = font("700 12px");
    text(ctx, fitText(ctx, book.title, 150), 899, top + 18, "700 12px", COLORS.strong);
    text(ctx, formatClockDuration(book.totalSeconds), 899, top + 36, "400 11px", COLORS.muted);
  });
}

function drawTitles(
  ctx: CanvasRenderingContext2D,
  data: StatsShareData,
  y: number,
  t: Translate,
  covers: Map<string, CanvasImageSource & { width: number; height: number }>,
): void {
  sectionTitle(
    ctx,
    t("component.readingStatsShareDialog.titleDetails"),
    `${t("component.readingStatsShareDialog.page")} ${data.titlePage} / ${data.titlePageCount}`,
    y,
  );
  const heads: [string, number][] = [
    ["component.readingStatsShareDialog.titleDetails", 126],
    ["component.readerAccountPanel.format", 574],
    ["component.readingStatsShareDialog.duration", 704],
    ["component.readingStatsShareDialog.sessions", 874],
    ["component.readingStatsShareDialog.lastRead", 984],
  ];
  for (const [key, x] of heads) text(ctx, t(key), x, y + 88, "700 12px", COLORS.muted);
  data.titles.forEach((title, index) => {
    const row = y + 108 + index * 72;
    ctx.fillStyle = index % 2 === 0 ? "#ffffff" : "#f8faf9";
    ctx.strokeStyle = "#e2e9e5";
    roundedRect(ctx, MARGIN, row, 1092, 62, 5);
    ctx.fill();
    ctx.stroke();
    const cover = title.coverPath ? covers.get(title.coverPath) : undefined;
    if (cover) drawCovered(ctx, cover, 66, row + 6, 36, 50);
    else {
      ctx.fillStyle = "#dce9e4";
      ctx.fillRect(66, row + 6, 36, 50);
      text(ctx, shortFormatName(title.format), 84, row + 36, "700 13px", "#3d7162", "center");
    }
    ctx.font = font("700 14px");
    text(ctx, fitText(ctx, title.title, 390), 126, row + 25, "700 14px", COLORS.strong);
    ctx.font = font("400 11px");
    text(ctx, fitText(ctx, title.author || formatName(title.format), 390), 126, row + 45, "400 11px", COLORS.muted);
    text(ctx, formatName(title.format), 574, row + 36, "600 13px", COLORS.strong);
    text(ctx, formatClockDuration(title.totalSeconds), 704, row + 36, "600 13px", COLORS.accent);
    text(ctx, String(title.sessionCount), 874, row + 36, "600 13px", COLORS.strong);
    ctx.font = font("400 11px");
    text(ctx, fitText(ctx, title.lastReadLabel, 155), 984, row + 36, "400 11px", COLORS.muted);
  });
}

export async function renderStatsShareImage(
  data: StatsShareData,
  sections: ReadonlySet<StatsSection>,
  translate: Translate,
): Promise<File> {
  const height = statsImageHeight(data, sections);
  const { canvas, ctx } = createSurface(height);
  const covers = await loadImages([
    ...(sections.has("calendar") ? (data.selectedDay?.books.slice(0, 2).map((book) => book.coverPath) ?? []) : []),
    ...(sections.has("titles") ? data.titles.map((title) => title.coverPath) : []),
  ]);
  drawHeader(
    ctx,
    translate("component.readingStatsShareDialog.readingStatistics"),
    `${translate("component.readingStatsShareDialog.trendRange")} ${data.rangeLabel}`,
    data.language,
  );
  let y = 164;
  for (const section of STATS_SECTIONS) {
    if (!sections.has(section)) continue;
    if (section === "overview") drawOverview(ctx, data, y, translate);
    else if (section === "trend") drawTrend(ctx, data, y, translate);
    else if (section === "calendar") drawCalendar(ctx, data, y, translate, covers);
    else drawTitles(ctx, data, y, translate, covers);
    y += statsSectionHeight(section, data);
  }
  drawFooter(ctx, height, 50, translate("component.readingStatsShareDialog.statisticsFromLocalReadingHistory"));
  return toPngFile(canvas, shareImageName("stats", translate));
}

function readDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error("Could not read the picture"));
    reader.readAsDataURL(file);
  });
}

/** Saves a picture; "saved" or "downloaded" when done, nothing when the user closed the save dialog. */
export async function saveShareImage(file: File, defaultName: string): Promise<"saved" | "downloaded" | undefined> {
  if (!isHostAvailable()) {
    const url = URL.createObjectURL(file);
    const link = document.createElement("a");
    link.href = url;
    link.download = defaultName;
    link.click();
    setTimeout(() => URL.revokeObjectURL(url), 1_000);
    return "downloaded";
  }
  const chosen = await saveFileDialog({ defaultPath: defaultName, filters: [{ name: "PNG", extensions: ["png"] }] });
  if (!chosen) return undefined;
  const path = chosen.toLowerCase().endsWith(".png") ? chosen : `${chosen}.png`;
  const dataUrl = await readDataUrl(file);
  await readerApi.saveReadingStatsImage(path, dataUrl.slice(dataUrl.indexOf(",") + 1));
  return "saved";
}
