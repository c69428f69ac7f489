// The reflowable content renderer: one page (or one scrolled window) of a laid-out section becomes a surface with a
// single DOM layer holding an absolutely positioned element per visible line — styled spans for text, figures for
// images, code boxes, rules and table rows. The mark decorator tags the line elements that carry marks, and the
// surface's text provider offers the visible lines as text chunks.
//
// Book text only ever enters the DOM through `textContent`, and only `blob:` and `data:` image sources reach an
// `<img>`: an image that points anywhere else (the network, the file system) shows its alt text instead.
import type { PreparedBlocks, LayoutLine, LineWindow } from "../layout/block-layout";
import { getVisibleLineWindow } from "../layout/block-layout";
import type { Block, TextStyle } from "../core/model";
import {
  getColumnIndexAt,
  getColumnPadding,
  getLinePosition,
  type ColumnLayout,
  type LayoutMode,
} from "../layout/page-geometry";
import { getLineMarkTarget } from "./line-offsets";
import {
  applyBrowserMarkDataset,
  getBrowserMarkClassNames,
  matchesLineMark,
  type ContentRange,
  type ReaderMark,
} from "./marks";
import { parseLength, type ReaderStyles } from "./styles";
import {
  destroySurfaceLayers,
  type RenderSurface,
  type SurfaceContentRenderer,
  type SurfaceDecorator,
} from "./surface";
import { searchTextChunks, type TextChunk, type TextProvider } from "./text-provider";

export interface ReflowableRenderContext {
  sectionIndex: number;
  pageIndex: number;
  layoutMode: LayoutMode;
  layout: ColumnLayout;
  lines: LayoutLine[];
  prepared: PreparedBlocks;
  styles: ReaderStyles;
  baseTextStyle: TextStyle;
  lineHeightPixels: number;
  sourceScrollTop: number;
  sourceViewportHeight: number;
  surfaceWidth: number;
  surfaceHeight: number;
}

export const LINE_OVERSCAN = 4;
const MONOSPACE = "ui-monospace, SFMono-Regular, Menlo, Consolas, monospace";
const TABLE_FONT = "system-ui, -apple-system, Georgia, serif";
const TABLE_BORDER = "1px solid #8a8a8a";

/** Image sources that may reach an `<img>`: in-memory data only, never a network or file address. */
export function isSafeImageSource(src: string | undefined | null): src is string {
  return typeof src === "string" && /^(blob|data):/i.test(src.trim());
}

function setStyles(el: HTMLElement, styles: Record<string, string | undefined>): void {
  for (const [name, value] of Object.entries(styles)) {
    if (value !== undefined) el.style.setProperty(name, value);
  }
}

function blockOfLine(line: LayoutLine, prepared: PreparedBlocks): Block | undefined {
  if (line.block) return line.block;
  const first = line.start?.segmentIndex;
  if (first === undefined) return undefined;
  return prepared.blocks.find((b) => b.itemSegmentIndexes.includes(first))?.block;
}

const TEXT_ALIGN: Record<string, string> = { center: "center", end: "right", justify: "justify" };

export class BrowserReflowableContentRenderer implements SurfaceContentRenderer<ReflowableRenderContext> {
  readonly id = "browser-reflowable-content";

  renderSurface(context: ReflowableRenderContext): RenderSurface {
    const doc = document;
    const layout = context.layout;
    const content = doc.createElement("div");
    content.dataset["narvokReflowableContentLayer"] = "true";
    content.dataset["narvokColumns"] = String(layout.columns);
    content.dataset["narvokColumnHeight"] = String(layout.columnHeight);
    content.dataset["narvokPageHeight"] = String(layout.pageHeight);
    content.dataset["narvokPagePaddingBlockStart"] = String(layout.pagePaddingBlockStart);
    content.dataset["narvokPagePaddingBlockEnd"] = String(layout.pagePaddingBlockEnd);
    const height = Math.max(1, context.surfaceHeight);
    setStyles(content, {
      position: "absolute",
      left: "0px",
      top: "0px",
      width: `${context.surfaceWidth}px`,
      height: `${height}px`,
    });
    const window = this.visibleWindow(context);
    for (const line of window.lines) content.appendChild(this.createLineElement(line, context));
    const layer = {
      id: "content",
      kind: "content",
      contentKind: "dom" as const,
      content,
      zIndex: 0,
      selectable: true,
      pointerEvents: "auto",
      destroy: () => content.remove(),
    };
    const surface: RenderSurface = {
      id: `reflowable:${context.sectionIndex}:${context.pageIndex}`,
      kind: "reflowable-page",
      pageIndex: context.pageIndex,
      width: context.surfaceWidth,
      height,
      scale: 1,
      location: { type: "reflowable", sectionIndex: context.sectionIndex },
      layers: [layer],
      metadata: {
        range: window,
        sectionIndex: context.sectionIndex,
        lines: window.lines,
        sectionLines: context.lines,
      },
      destroy: () => destroySurfaceLayers(surface),
    };
    surface.textProvider = createReflowableTextProvider(surface, context);
    return surface;
  }

  protected visibleWindow(context: ReflowableRenderContext): LineWindow {
    // A window below the last line still shows that line with its overscan, never an empty page.
    const last = context.lines[context.lines.length - 1];
    const top = last ? Math.min(context.sourceScrollTop, last.top) : context.sourceScrollTop;
    return getVisibleLineWindow(context.lines, top, context.sourceViewportHeight, LINE_OVERSCAN);
  }

  createLineElement(line: LayoutLine, context: ReflowableRenderContext): HTMLElement {
    const layout = context.layout;
    const pos = getLinePosition(line, layout, context.layoutMode);
    const padding = getColumnPadding(layout, getColumnIndexAt(layout, pos.left));
    const startX = pos.left + padding.start;
    const textWidth = Math.max(1, layout.columnWidth - padding.start - padding.end);
    let el: HTMLElement;
    if (line.kind === "image" && line.image) el = this.imageElement(line, startX, textWidth);
    else if (line.kind === "table" && line.table) el = this.tableElement(line, context, startX, textWidth);
    else if (line.kind === "separator") el = this.separatorElement(startX, textWidth);
    else if (line.kind === "pre") el = this.preElement(line, startX, textWidth);
    else el = this.textElement(line, context, startX, textWidth);
    setStyles(el, { position: "absolute", top: `${pos.top}px`, height: `${line.height}px` });
    if (line.block) {
      if (!el.dataset["blockId"]) el.dataset["blockId"] = line.block.id;
      if (!el.dataset["blockType"]) el.dataset["blockType"] = line.block.type;
    }
    el.dataset["narvokLineIndex"] = String(line.index);
    el.dataset["sourceTop"] = String(line.top);
    el.dataset["sourceHeight"] = String(line.height);
    return el;
  }

  private imageElement(line: LayoutLine, startX: number, textWidth: number): HTMLElement {
    const image = line.image!;
    const figure = document.createElement("figure");
    const align = image.style.align;
    const left =
      align === "start"
        ? startX
        : align === "end"
          ? startX + textWidth - line.width
          : startX + (textWidth - line.width) / 2;
    setStyles(figure, {
      left: `${left}px`,
      width: `${line.width}px`,
      height: `${line.height}px`,
      margin: "0px",
      overflow: "hidden",
    });
    if (image.isCover) figure.dataset["cover"] = "true";
    if (isSafeImageSource(image.src)) {
      const img = document.createElement("img");
      img.src = image.src;
      img.alt = image.alt ?? "";
      if (image.title) img.title = image.title;
      setStyles(img, {
        display: "block",
        width: "100%",
        height: "auto",
        "max-height": `${line.height}px`,
        "object-fit": image.style.objectFit ?? "contain",
      });
      figure.appendChild(img);
    } else {
      figure.dataset["narvokBlockedImage"] = "true";
      const alt = document.createElement("figcaption");
      alt.textContent = image.alt || image.title || "";
      figure.appendChild(alt);
    }
    return figure;
  }

  private tableElement(
    line: LayoutLine,
    context: ReflowableRenderContext,
    startX: number,
    textWidth: number,
  ): HTMLElement {
    const table = line.table!;
    const block = line.block;
    const styles = context.styles;
    const fontSize = block?.style.fontSize ?? parseLength(styles.fontSize, 16);
    const ratio = block?.style.lineHeight;
    const lineHeight = ratio !== undefined && ratio > 0 ? ratio * fontSize : context.lineHeightPixels;
    const row = document.createElement("div");
    setStyles(row, {
      left: `${startX}px`,
      width: `${textWidth}px`,
      overflow: "hidden",
      "font-family": styles.fontFamily || TABLE_FONT,
      "font-size": `${fontSize}px`,
      "line-height": `${lineHeight}px`,
      color: (styles.color as string | null | undefined) || "inherit",
    });
    row.dataset["blockId"] = block?.id ?? `table-row-${table.rowIndex}`;
    row.dataset["blockType"] = "table";
    row.setAttribute("role", "row");
    const weights =
      table.columnWeights && table.columnWeights.length === table.columnCount
        ? table.columnWeights
        : Array.from({ length: table.columnCount }, () => 1);
    const grid = document.createElement("div");
    setStyles(grid, {
      display: "grid",
      "grid-template-columns": weights.map((w) => `minmax(0, ${Math.max(0.1, w)}fr)`).join(" "),
      width: "100%",
      "min-height": "100%",
      "border-top": table.rowIndex === 0 ? TABLE_BORDER : undefined,
      "border-left": TABLE_BORDER,
      background: "#fff",
    });
    for (const cell of table.rows[0]?.cells ?? []) {
      const el = document.createElement(cell.header ? "strong" : "span");
      setStyles(el, {
        display: "block",
        "min-width": "0",
        padding: "4px 6px",
        "border-right": TABLE_BORDER,
        "border-bottom": TABLE_BORDER,
        "white-space": "normal",
        "overflow-wrap": "anywhere",
        "text-align": cell.align === "center" ? "center" : cell.align === "end" ? "right" : "left",
        "grid-column": cell.colspan ? `span ${cell.colspan}` : undefined,
      });
      el.textContent = cell.text;
      grid.appendChild(el);
    }
    row.appendChild(grid);
    return row;
  }

  private separatorElement(startX: number, textWidth: number): HTMLElement {
    const row = document.createElement("div");
    setStyles(row, { left: `${startX}px`, width: `${textWidth}px`, display: "flex", "align-items": "center" });
    const rule = document.createElement("div");
    setStyles(rule, { width: "100%", "border-top": "1px solid currentColor", opacity: "0.35" });
    row.appendChild(rule);
    return row;
  }

  private preElement(line: LayoutLine, startX: number, textWidth: number): HTMLElement {
    const pre = document.createElement("pre");
    const fontSize = line.block?.style.fontSize ?? textWidth * 0.04;
    setStyles(pre, {
      left: `${startX + line.inlineOffset}px`,
      width: `${Math.max(1, textWidth - line.inlineOffset)}px`,
      margin: "0px",
      "font-size": `${fontSize}px`,
      padding: `${0.75 * fontSize}px ${fontSize}px`,
      "font-family": MONOSPACE,
      "line-height": "1.55",
      "white-space": "pre-wrap",
      "overflow-wrap": "anywhere",
      overflow: "auto",
      background: "#f5f5f5",
      "border-radius": "6px",
      border: "1px solid #e0e0e0",
      color: "#333",
      "box-sizing": "border-box",
    });
    // Layout measures preformatted spaces as no-break spaces; the box shows (and copies) ordinary ones.
    pre.textContent = line.text.replace(/\u00a0/g, " ");
    return pre;
  }

  private textElement(
    line: LayoutLine,
    context: ReflowableRenderContext,
    startX: number,
    textWidth: number,
  ): HTMLElement {
    const div = document.createElement("div");
    const block = blockOfLine(line, context.prepared);
    setStyles(div, {
      left: `${startX + line.inlineOffset}px`,
      width: `${Math.max(1, textWidth - line.inlineOffset)}px`,
      "line-height": `${line.height}px`,
      "white-space": "pre",
      "text-align": TEXT_ALIGN[block?.style.textAlign ?? ""] ?? "left",
    });
    if (block && !line.block) {
      div.dataset["blockId"] = block.id;
      div.dataset["blockType"] = block.type;
    }
    const base = context.baseTextStyle;
    // The space a line ends at hangs outside the fitted width; painted, it would widen the line and push centred
    // and right-aligned text off its place.
    const lastText = line.segments.findLastIndex((f) => f.source?.nodeType !== "img");
    line.segments.forEach((fragment, k) => {
      const span = document.createElement("span");
      if (fragment.gapBefore > 0) span.style.marginLeft = `${fragment.gapBefore}px`;
      const attrs = fragment.source?.attrs;
      if (fragment.source?.nodeType === "img" && attrs?.["src"] !== undefined) {
        this.appendInlineImage(span, attrs);
      } else {
        const s = { ...base, ...fragment.style };
        setStyles(span, {
          "font-family": s.fontFamily,
          "font-size": s.fontSize !== undefined ? `${s.fontSize}px` : undefined,
          "font-weight": s.fontWeight,
          "font-style": s.fontStyle,
          "font-variant": s.fontVariant,
          color: s.color,
          "text-decoration": s.textDecoration,
          "vertical-align": s.verticalAlign,
          "letter-spacing": s.letterSpacing !== undefined ? `${s.letterSpacing}px` : undefined,
        });
        span.textContent = k === lastText ? fragment.text.replace(/[ \t]+$/, "") : fragment.text;
      }
      div.appendChild(span);
    });
    return div;
  }

  private appendInlineImage(span: HTMLElement, attrs: Record<string, string>): void {
    const src = attrs["src"];
    if (!isSafeImageSource(src)) {
      span.textContent = attrs["alt"] ?? "";
      return;
    }
    const img = document.createElement("img");
    img.src = src;
    img.alt = attrs["alt"] ?? "";
    const width = parseLength(attrs["data-narvok-inline-image-width"], 11);
    const height = parseLength(attrs["data-narvok-inline-image-height"], 11);
    setStyles(img, {
      width: `${width}px`,
      height: `${height}px`,
      display: "inline-block",
      "max-width": "1em",
      "max-height": "1em",
      "vertical-align": "super",
      "object-fit": "contain",
    });
    span.appendChild(img);
  }

  destroy(): void {}
}

export const createBrowserReflowableContentRenderer = () => new BrowserReflowableContentRenderer();

// ---- Marks and text ------------------------------------------------------------------------------------------

interface ReflowableMetadata {
  sectionIndex: number;
  lines: LayoutLine[];
  sectionLines?: LayoutLine[];
}

function reflowableMetadata(surface: RenderSurface): ReflowableMetadata | undefined {
  const meta = surface.metadata as Partial<ReflowableMetadata> | undefined;
  if (!meta || typeof meta.sectionIndex !== "number" || !Array.isArray(meta.lines)) return undefined;
  return meta as ReflowableMetadata;
}

export class BrowserReflowableMarkLayerDecorator implements SurfaceDecorator {
  readonly id = "browser-reflowable-mark-layer";
  private readonly getMarks: () => ReaderMark[];

  constructor(options: { getMarks: () => ReaderMark[] }) {
    this.getMarks = options.getMarks;
  }

  decorate(surface: RenderSurface): RenderSurface {
    const meta = reflowableMetadata(surface);
    const content = surface.layers.find((l) => l.id === "content")?.content;
    if (!meta || !content) return surface;
    const marks = this.getMarks();
    if (marks.length === 0) return surface;
    const all = meta.sectionLines ?? meta.lines;
    for (const line of meta.lines) {
      const el = content.querySelector<HTMLElement>(`[data-narvok-line-index="${line.index}"]`);
      if (!el) continue;
      const target = getLineMarkTarget(all, line, meta.sectionIndex);
      const matching = marks.filter((mark) => matchesLineMark(mark.location, target));
      if (matching.length === 0) continue;
      el.dataset["markIds"] = matching.map((m) => m.id).join(" ");
      el.dataset["markKinds"] = [...new Set(matching.map((m) => m.kind).filter((k): k is string => !!k))].join(" ");
      for (const mark of matching) {
        el.classList.add(...getBrowserMarkClassNames(mark));
        applyBrowserMarkDataset(el, mark);
      }
    }
    return surface;
  }

  destroy(): void {}
}

export const createBrowserReflowableMarkLayerDecorator = (options: { getMarks: () => ReaderMark[] }) =>
  new BrowserReflowableMarkLayerDecorator(options);

function lineRange(all: readonly LayoutLine[], line: LayoutLine, sectionIndex: number): ContentRange {
  const target = getLineMarkTarget(all, line, sectionIndex);
  const point = (offset: number | undefined) => ({
    type: "reflowable" as const,
    sectionIndex,
    ...(target.blockId !== undefined ? { blockId: target.blockId } : {}),
    ...(offset !== undefined ? { offset } : {}),
  });
  return { start: point(target.startOffset), end: point(target.endOffset ?? target.startOffset) };
}

function createReflowableTextProvider(surface: RenderSurface, context: ReflowableRenderContext): TextProvider {
  const chunksFor = (range?: ContentRange) => {
    const meta = reflowableMetadata(surface);
    if (!meta) return [];
    const all = meta.sectionLines ?? meta.lines;
    const chunks: { chunk: TextChunk; range: ContentRange }[] = [];
    for (const line of meta.lines) {
      if (!line.text) continue;
      if (range && !matchesLineMark(range, getLineMarkTarget(all, line, meta.sectionIndex))) continue;
      const r = lineRange(all, line, meta.sectionIndex);
      const pos = getLinePosition(line, context.layout, context.layoutMode);
      chunks.push({
        range: r,
        chunk: {
          id: `reflowable:${meta.sectionIndex}:line:${line.index}`,
          text: line.text,
          location: r.start,
          rects: [
            {
              x: pos.left + line.inlineOffset,
              y: pos.top,
              width: Math.max(1, line.width),
              height: line.height,
            },
          ],
        },
      });
    }
    return chunks;
  };
  return {
    getText: (range) => chunksFor(range).map((c) => c.chunk),
    search: (query, range) => {
      const found = chunksFor(range);
      return searchTextChunks(
        found.map((c) => c.chunk),
        query,
        (_chunk, index) => found[index]!.range,
      );
    },
  };
}
