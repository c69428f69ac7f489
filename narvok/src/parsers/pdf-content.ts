// The content-stream interpreter. One pass over a page's operators yields either its display list (paths, clips,
// images, shadings, text and the state between them) or its text runs; form XObjects are drawn in place, up to 16
// deep. Every operator is counted against the page's cap, forms included, so no stream can hold the page forever.
import {
  copyMatrix,
  identityMatrix,
  isIdentityMatrix,
  multiplyMatrix,
  translateMatrix,
  type AffineMatrix,
} from "../core/affine";
import {
  DEVICE_CMYK,
  DEVICE_GRAY,
  DEVICE_RGB,
  initialComponents,
  readColorSpace,
  readShading,
  toRgb,
  type ColorSpace,
  type Rgb,
  type Shading,
} from "./pdf-color";
import {
  RENDERING_MODES,
  appendTextRun,
  invertMatrix,
  type DisplayOp,
  type PathPaint,
  type PathSegment,
  type PdfTextRun,
} from "./pdf-display";
import { FALLBACK_FONT, type PdfFont } from "./pdf-fonts";
import { decodeImageStream, decodeInlineImage, type ImageContext, type PdfImage } from "./pdf-images";
import type { ContentOp } from "./pdf-lexer";
import {
  MAX_FORM_DEPTH,
  dictOf,
  entry,
  isDict,
  isName,
  isNumber,
  isPdfString,
  isStream,
  nameOf,
  numberArray,
  type PageBudget,
  type PdfDict,
  type PdfInlineImage,
  type PdfResolver,
  type PdfStream,
  type PdfValue,
} from "./pdf-objects";
import { decodeTextString } from "./pdf-text-strings";
import type { FilterContext } from "./pdf-filters";

/** What the interpreter asks of the document: parsed content, fonts and images, each cached there. */
export interface ContentHost {
  pdf: PdfResolver;
  filters: FilterContext;
  content(stream: PdfStream, budget: PageBudget): Promise<ContentOp[]>;
  font(value: PdfValue, budget: PageBudget): Promise<PdfFont>;
  image(stream: PdfStream, name: string, make: () => Promise<PdfImage>): Promise<PdfImage>;
}

interface GraphicsState {
  ctm: AffineMatrix;
  fillSpace: ColorSpace;
  strokeSpace: ColorSpace;
  fillColor: Rgb;
  strokeColor: Rgb;
  fillPattern?: Shading;
  strokePattern?: Shading;
  font: PdfFont;
  fontSize: number;
  charSpacing: number;
  wordSpacing: number;
  hScale: number;
  leading: number;
  rise: number;
  renderMode: number;
}

interface MarkedContent {
  actualText?: string;
  used: boolean;
  /** The run that holds the ActualText; later glyphs of the sequence widen it. */
  run?: PdfTextRun;
}

const BLEND_MODES = new Set([
  "Multiply", "Screen", "Overlay", "Darken", "Lighten", "ColorDodge", "ColorBurn", "HardLight", "SoftLight",
  "Difference", "Exclusion", "Hue", "Saturation", "Color", "Luminosity",
]); // prettier-ignore

export const blendModeName = (name: string) =>
  BLEND_MODES.has(name) ? name[0]!.toLowerCase() + name.slice(1) : "normal";

const LINE_CAPS = ["butt", "round", "square"] as const;
const LINE_JOINS = ["miter", "round", "bevel"] as const;

const num = (v: PdfValue | undefined, fallback = 0) => (isNumber(v) ? v : fallback);

export interface InterpretOptions {
  mode: "display" | "text";
  pageTransform: AffineMatrix;
  pageHeight: number;
  budget: PageBudget;
}

export class ContentInterpreter {
  readonly ops: DisplayOp[] = [];
  readonly runs: PdfTextRun[] = [];
  private gs: GraphicsState;
  private readonly stack: GraphicsState[] = [];
  private path: PathSegment[] = [];
  private current = { x: 0, y: 0 };
  private start = { x: 0, y: 0 };
  private pendingClip: "nonzero" | "evenodd" | undefined;
  private tm: AffineMatrix = identityMatrix();
  private tlm: AffineMatrix = identityMatrix();
  private marked: MarkedContent[] = [];
  private inlineCount = 0;
  /** Saved states below this belong to the stream that drew the current form: its Q cannot pop them. */
  private floor = 0;
  private readonly display: boolean;

  constructor(
    private readonly host: ContentHost,
    private readonly options: InterpretOptions,
  ) {
    this.display = options.mode === "display";
    this.gs = {
      ctm: copyMatrix(options.pageTransform),
      fillSpace: DEVICE_GRAY,
      strokeSpace: DEVICE_GRAY,
      fillColor: [0, 0, 0],
      strokeColor: [0, 0, 0],
      font: FALLBACK_FONT,
      fontSize: 0,
      charSpacing: 0,
      wordSpacing: 0,
      hScale: 1,
      leading: 0,
      rise: 0,
      renderMode: 0,
    };
  }

  private get pdf() {
    return this.host.pdf;
  }

  private emit(op: DisplayOp): void {
    if (this.display) this.ops.push(op);
  }

  /** Runs a content stream's operators with `resources`; `baseCtm` is where its patterns are anchored. */
  async run(ops: ContentOp[], resources: PdfDict | undefined, depth: number, baseCtm: AffineMatrix): Promise<void> {
    const res = new Resources(this.pdf, resources);
    for (const { op, args } of ops) {
      this.options.budget.spendOperator();
      const pending = this.step(op, args, res, depth, baseCtm);
      if (pending) await pending;
    }
  }

  private step(op: string, a: PdfValue[], res: Resources, depth: number, baseCtm: AffineMatrix): Promise<void> | void {
    switch (op) {
      // Graphics state
      case "q":
        this.stack.push({ ...this.gs });
        this.emit({ type: "save" });
        return;
      case "Q":
        if (this.stack.length > this.floor) {
          this.gs = this.stack.pop()!;
          this.emit({ type: "restore" });
        }
        return;
      case "cm": {
        const m = numberArray(a, 6);
        if (!m) return;
        const matrix = m as AffineMatrix;
        this.gs.ctm = multiplyMatrix(this.gs.ctm, matrix);
        this.emit({ type: "transform", matrix });
        return;
      }
      case "w":
        this.emit({ type: "lineWidth", width: num(a[0], 1) });
        return;
      case "J":
        this.emit({ type: "lineCap", cap: LINE_CAPS[num(a[0])] ?? "butt" });
        return;
      case "j":
        this.emit({ type: "lineJoin", join: LINE_JOINS[num(a[0])] ?? "miter" });
        return;
      case "M":
        this.emit({ type: "miterLimit", limit: num(a[0], 10) });
        return;
      case "d":
        this.emit({ type: "dash", pattern: numberArray(a[0]) ?? [], phase: num(a[1]) });
        return;
      case "gs":
        return this.extGState(res, nameOf(a[0]));
      // Paths
      case "m":
        this.moveTo(num(a[0]), num(a[1]));
        return;
      case "l":
        this.lineTo(num(a[0]), num(a[1]));
        return;
      case "c":
        this.curveTo(num(a[0]), num(a[1]), num(a[2]), num(a[3]), num(a[4]), num(a[5]));
        return;
      case "v":
        this.curveTo(this.current.x, this.current.y, num(a[0]), num(a[1]), num(a[2]), num(a[3]));
        return;
      case "y":
        this.curveTo(num(a[0]), num(a[1]), num(a[2]), num(a[3]), num(a[2]), num(a[3]));
        return;
      case "h":
        if (this.display) this.path.push({ type: "closePath" });
        this.current = { ...this.start };
        return;
      case "re": {
        const [x, y, width, height] = [num(a[0]), num(a[1]), num(a[2]), num(a[3])];
        if (this.display) this.path.push({ type: "rect", x, y, width, height });
        this.current = this.start = { x, y };
        return;
      }
      case "S": return this.paint("stroke"); // prettier-ignore
      case "s": return this.paint("stroke", true); // prettier-ignore
      case "f":
      case "F": return this.paint("fill"); // prettier-ignore
      case "f*": return this.paint("fillEvenOdd"); // prettier-ignore
      case "B": return this.paint("fillStroke"); // prettier-ignore
      case "B*": return this.paint("fillStrokeEvenOdd"); // prettier-ignore
      case "b": return this.paint("fillStroke", true); // prettier-ignore
      case "b*": return this.paint("fillStrokeEvenOdd", true); // prettier-ignore
      case "n": return this.paint("none"); // prettier-ignore
      case "W":
        this.pendingClip = "nonzero";
        return;
      case "W*":
        this.pendingClip = "evenodd";
        return;
      // Colour
      case "g": return this.setColor(false, DEVICE_GRAY, a); // prettier-ignore
      case "G": return this.setColor(true, DEVICE_GRAY, a); // prettier-ignore
      case "rg": return this.setColor(false, DEVICE_RGB, a); // prettier-ignore
      case "RG": return this.setColor(true, DEVICE_RGB, a); // prettier-ignore
      case "k": return this.setColor(false, DEVICE_CMYK, a); // prettier-ignore
      case "K": return this.setColor(true, DEVICE_CMYK, a); // prettier-ignore
      case "cs": return this.setSpace(false, a[0], res); // prettier-ignore
      case "CS": return this.setSpace(true, a[0], res); // prettier-ignore
      case "sc":
      case "scn": return this.setComponents(false, a, res, baseCtm); // prettier-ignore
      case "SC":
      case "SCN": return this.setComponents(true, a, res, baseCtm); // prettier-ignore
      case "sh":
        return this.display ? this.shading(res, nameOf(a[0])) : undefined;
      // Text
      case "BT":
        this.tm = identityMatrix();
        this.tlm = identityMatrix();
        return;
      case "ET":
        return;
      case "Tc":
        this.gs.charSpacing = num(a[0]);
        return;
      case "Tw":
        this.gs.wordSpacing = num(a[0]);
        return;
      case "Tz":
        this.gs.hScale = num(a[0], 100) / 100;
        return;
      case "TL":
        this.gs.leading = num(a[0]);
        return;
      case "Ts":
        this.gs.rise = num(a[0]);
        return;
      case "Tr":
        this.gs.renderMode = Math.max(0, Math.min(7, Math.trunc(num(a[0]))));
        return;
      case "Tf":
        this.gs.fontSize = num(a[1]);
        return this.setFont(res, nameOf(a[0]));
      case "Td":
        this.moveText(num(a[0]), num(a[1]));
        return;
      case "TD":
        this.gs.leading = -num(a[1]);
        this.moveText(num(a[0]), num(a[1]));
        return;
      case "Tm": {
        const m = numberArray(a, 6);
        if (m) this.tm = this.tlm = m as AffineMatrix;
        return;
      }
      case "T*":
        this.moveText(0, -this.gs.leading);
        return;
      case "Tj":
        if (isPdfString(a[0])) this.show(a[0].bytes);
        return;
      case "'":
        this.moveText(0, -this.gs.leading);
        if (isPdfString(a[0])) this.show(a[0].bytes);
        return;
      case '"':
        this.gs.wordSpacing = num(a[0]);
        this.gs.charSpacing = num(a[1]);
        this.moveText(0, -this.gs.leading);
        if (isPdfString(a[2])) this.show(a[2].bytes);
        return;
      case "TJ":
        if (Array.isArray(a[0])) {
          for (const item of a[0]) {
            if (isPdfString(item)) this.show(item.bytes);
            else if (isNumber(item)) this.advance((-item / 1000) * this.gs.fontSize);
          }
        }
        return;
      // Marked content
      case "BMC":
      case "BDC":
        this.marked.push(this.markedContent(op === "BDC" ? a[1] : undefined, res));
        return;
      case "EMC":
        this.marked.pop();
        return;
      // External objects
      case "Do":
        return this.xobject(res, nameOf(a[0]), depth);
      case "BI":
        return this.display ? this.inlineImage(a[0] as unknown as PdfInlineImage, res) : undefined;
      default:
        return; // MP, DP, d0, d1, BX, EX, ri, i and unknown operators change nothing drawn here
    }
  }

  // ---- paths ----

  private moveTo(x: number, y: number): void {
    if (this.display) this.path.push({ type: "moveTo", x, y });
    this.current = this.start = { x, y };
  }

  private lineTo(x: number, y: number): void {
    if (this.display) this.path.push({ type: "lineTo", x, y });
    this.current = { x, y };
  }

  private curveTo(x1: number, y1: number, x2: number, y2: number, x3: number, y3: number): void {
    if (this.display) this.path.push({ type: "curveTo", x1, y1, x2, y2, x3, y3 });
    this.current = { x: x3, y: y3 };
  }

  private paint(paint: PathPaint, close = false): void {
    if (this.display) {
      if (close) this.path.push({ type: "closePath" });
      const segments = this.path;
      if (paint !== "none" && segments.length > 0) {
        const op: DisplayOp & { type: "path" } = { type: "path", segments, paint };
        if (paint !== "stroke" && this.gs.fillPattern) op.fill = this.gs.fillPattern;
        if (paint.startsWith("fillStroke") || paint === "stroke") {
          if (this.gs.strokePattern) op.stroke = this.gs.strokePattern;
        }
        this.ops.push(op);
      }
      if (this.pendingClip && segments.length > 0) this.ops.push({ type: "clip", segments, rule: this.pendingClip });
    }
    this.path = [];
    this.pendingClip = undefined;
  }

  // ---- colour ----

  private setColor(stroke: boolean, space: ColorSpace, a: PdfValue[]): void {
    const comps = a.slice(0, space.components).map((v) => num(v));
    this.applyColor(stroke, space, toRgb(space, comps));
  }

  private applyColor(stroke: boolean, space: ColorSpace, color: Rgb): void {
    if (stroke) {
      this.gs.strokeSpace = space;
      this.gs.strokeColor = color;
      delete this.gs.strokePattern;
      this.emit({ type: "strokeColor", color });
    } else {
      this.gs.fillSpace = space;
      this.gs.fillColor = color;
      delete this.gs.fillPattern;
      this.emit({ type: "fillColor", color });
    }
  }

  private async setSpace(stroke: boolean, value: PdfValue | undefined, res: Resources): Promise<void> {
    let space: ColorSpace;
    try {
      space = await readColorSpace(this.pdf, value ?? null, (n) => res.get("ColorSpace", n), this.options.budget);
    } catch {
      space = DEVICE_GRAY; // a space the painters cannot show still paints in black
    }
    if (space.kind === "pattern") {
      if (stroke) this.gs.strokeSpace = space;
      else this.gs.fillSpace = space;
      return;
    }
    this.applyColor(stroke, space, toRgb(space, initialComponents(space)));
  }

  private async setComponents(stroke: boolean, a: PdfValue[], res: Resources, baseCtm: AffineMatrix): Promise<void> {
    const space = stroke ? this.gs.strokeSpace : this.gs.fillSpace;
    const patternName = nameOf(a[a.length - 1]);
    if (space.kind === "pattern" || patternName !== undefined) {
      const shading = patternName ? await this.patternShading(res, patternName, baseCtm) : undefined;
      if (stroke) {
        if (shading) this.gs.strokePattern = shading;
        else delete this.gs.strokePattern;
      } else if (shading) this.gs.fillPattern = shading;
      else delete this.gs.fillPattern;
      return;
    }
    const comps = a.filter(isNumber);
    const fitted =
      comps.length === space.components
        ? space
        : comps.length === 4
          ? DEVICE_CMYK
          : comps.length === 3
            ? DEVICE_RGB
            : space;
    const color = toRgb(fitted, comps);
    const keep = stroke ? this.gs.strokeSpace : this.gs.fillSpace;
    this.applyColor(stroke, keep, color);
  }

  /** A type 2 pattern's shading, with its coordinates moved from pattern space into the current user space. */
  private async patternShading(res: Resources, name: string, baseCtm: AffineMatrix): Promise<Shading | undefined> {
    const pattern = dictOf(res.get("Pattern", name));
    if (!pattern || entry(this.pdf, pattern, "PatternType") !== 2) return undefined;
    let shading: Shading | undefined;
    try {
      shading = await readShading(
        this.pdf,
        entry(this.pdf, pattern, "Shading"),
        (n) => res.get("ColorSpace", n),
        this.options.budget,
      );
    } catch {
      return undefined;
    }
    if (!shading) return undefined;
    const matrix = (numberArray(entry(this.pdf, pattern, "Matrix"), 6) ?? identityMatrix()) as AffineMatrix;
    const inverse = invertMatrix(this.gs.ctm);
    if (!inverse) return undefined;
    const toUser = multiplyMatrix(inverse, multiplyMatrix(baseCtm, matrix));
    const point = (x: number, y: number) => [
      toUser[0] * x + toUser[2] * y + toUser[4],
      toUser[1] * x + toUser[3] * y + toUser[5],
    ];
    const c = shading.coords;
    const radius = Math.sqrt(Math.abs(toUser[0] * toUser[3] - toUser[1] * toUser[2]));
    const coords =
      shading.type === "axial"
        ? [...point(c[0]!, c[1]!), ...point(c[2]!, c[3]!)]
        : [...point(c[0]!, c[1]!), c[2]! * radius, ...point(c[3]!, c[4]!), c[5]! * radius];
    return { ...shading, coords };
  }

  private async shading(res: Resources, name: string | undefined): Promise<void> {
    if (!name) return;
    try {
      const shading = await readShading(
        this.pdf,
        res.get("Shading", name),
        (n) => res.get("ColorSpace", n),
        this.options.budget,
      );
      if (shading) this.ops.push({ type: "shading", shading });
    } catch {
      // A shading of an unsupported kind is left out of the page.
    }
  }

  private extGState(res: Resources, name: string | undefined): Promise<void> | void {
    if (!name) return;
    const gs = dictOf(res.get("ExtGState", name));
    if (!gs) return;
    const get = (key: string) => entry(this.pdf, gs, key);
    const lw = get("LW");
    if (isNumber(lw)) this.emit({ type: "lineWidth", width: lw });
    const lc = get("LC");
    if (isNumber(lc)) this.emit({ type: "lineCap", cap: LINE_CAPS[lc] ?? "butt" });
    const lj = get("LJ");
    if (isNumber(lj)) this.emit({ type: "lineJoin", join: LINE_JOINS[lj] ?? "miter" });
    const ml = get("ML");
    if (isNumber(ml)) this.emit({ type: "miterLimit", limit: ml });
    const dash = get("D");
    if (Array.isArray(dash)) {
      this.emit({
        type: "dash",
        pattern: numberArray(this.pdf.resolve(dash[0])) ?? [],
        phase: num(this.pdf.resolve(dash[1])),
      });
    }
    const ca = get("CA");
    if (isNumber(ca)) this.emit({ type: "strokeAlpha", alpha: ca });
    const fa = get("ca");
    if (isNumber(fa)) this.emit({ type: "fillAlpha", alpha: fa });
    const bm = get("BM");
    const mode = isName(bm) ? bm.value : Array.isArray(bm) ? nameOf(this.pdf.resolve(bm[0])) : undefined;
    if (mode !== undefined) this.emit({ type: "blendMode", mode: blendModeName(mode) });
    const font = get("Font");
    if (Array.isArray(font) && font.length >= 2) {
      this.gs.fontSize = num(this.pdf.resolve(font[1]));
      return this.host.font(font[0]!, this.options.budget).then((f) => {
        this.gs.font = f;
      });
    }
  }

  // ---- text ----

  private async setFont(res: Resources, name: string | undefined): Promise<void> {
    const value = name ? res.getRaw("Font", name) : undefined;
    this.gs.font = value === undefined ? FALLBACK_FONT : await this.host.font(value, this.options.budget);
  }

  private moveText(tx: number, ty: number): void {
    this.tlm = translateMatrix(this.tlm, tx, ty);
    this.tm = copyMatrix(this.tlm);
  }

  private advance(tx: number): void {
    if (this.gs.font.vertical) this.tm = translateMatrix(this.tm, 0, -tx);
    else this.tm = translateMatrix(this.tm, tx * this.gs.hScale, 0);
  }

  private markedContent(props: PdfValue | undefined, res: Resources): MarkedContent {
    const dict = isName(props) ? dictOf(res.get("Properties", props.value)) : dictOf(this.pdf.resolve(props ?? null));
    const actual = entry(this.pdf, dict, "ActualText");
    return isPdfString(actual) ? { actualText: decodeTextString(actual.bytes), used: false } : { used: false };
  }

  private show(bytes: Uint8Array): void {
    const gs = this.gs;
    const font = gs.font;
    const decoded = font.decode(bytes);
    const size = gs.fontSize;
    const advance = decoded.width * size + decoded.glyphs * gs.charSpacing + decoded.spaces * gs.wordSpacing;
    const frame = multiplyMatrix(this.tm, [gs.hScale, 0, 0, 1, 0, gs.rise]);
    const width = font.vertical ? size : advance;
    if (this.display) this.showDisplay(decoded.text, frame, width);
    else this.showText(decoded.text, frame, width);
    if (font.vertical) this.tm = translateMatrix(this.tm, 0, -(decoded.glyphs * (size + gs.charSpacing)));
    else this.tm = translateMatrix(this.tm, advance * gs.hScale, 0);
  }

  private showDisplay(text: string, frame: AffineMatrix, width: number): void {
    const gs = this.gs;
    const font = gs.font;
    const identityLinear = frame[0] === 1 && frame[1] === 0 && frame[2] === 0 && frame[3] === 1;
    const run = {
      text,
      x: identityLinear ? frame[4] : 0,
      y: identityLinear ? frame[5] : 0,
      fontSize: gs.fontSize,
      width,
      fontName: font.name,
      fontFamily: font.family,
      fontWeight: font.weight,
      fontStyle: font.style,
      renderingMode: RENDERING_MODES[gs.renderMode]!,
      fillColor: gs.fillColor,
      strokeColor: gs.strokeColor,
      ...(font.source ? { fontSource: font.source } : {}),
    };
    if (identityLinear) this.ops.push({ type: "text", run });
    else {
      this.ops.push({ type: "save" }, { type: "transform", matrix: frame }, { type: "text", run }, { type: "restore" });
    }
  }

  private showText(decoded: string, frame: AffineMatrix, width: number): void {
    const gs = this.gs;
    const m = multiplyMatrix(gs.ctm, frame);
    const displayWidth = width * Math.hypot(m[0], m[1]);
    // Inside a sequence with ActualText, that text stands once, at its first shown string, for all of it.
    const owner = this.marked.find((mc) => mc.actualText !== undefined);
    if (owner?.used) {
      if (owner.run) owner.run.width = Math.max(owner.run.width, m[4] + displayWidth - owner.run.x);
      return;
    }
    const text = owner ? owner.actualText! : decoded;
    if (owner) owner.used = true;
    if (text === "") return;
    const run: PdfTextRun = {
      text,
      x: m[4],
      y: this.options.pageHeight - m[5],
      fontSize: Math.abs(gs.fontSize) * Math.hypot(m[2], m[3]),
      width: displayWidth,
      fontName: gs.font.name,
      fontFamily: gs.font.family,
      fontWeight: gs.font.weight,
      fontStyle: gs.font.style,
    };
    if (gs.font.source) run.fontSource = gs.font.source;
    const holder = appendTextRun(this.runs, run);
    if (owner) owner.run = holder;
  }

  // ---- external objects ----

  private imageContext(res: Resources): ImageContext {
    return {
      pdf: this.pdf,
      filters: this.host.filters,
      budget: this.options.budget,
      namedColorSpace: (n) => res.get("ColorSpace", n),
      fillColor: this.gs.fillColor,
    };
  }

  private async xobject(res: Resources, name: string | undefined, depth: number): Promise<void> {
    if (!name) return;
    const xobj = res.get("XObject", name);
    if (!isStream(xobj)) return;
    const subtype = nameOf(entry(this.pdf, xobj.dict, "Subtype"));
    if (subtype === "Image") {
      if (!this.display) return;
      const ctx = this.imageContext(res);
      // Stencil masks take the fill colour of the moment, so they are not shared between uses.
      const image =
        entry(this.pdf, xobj.dict, "ImageMask") === true
          ? await decodeImageStream(ctx, xobj, name)
          : await this.host.image(xobj, name, () => decodeImageStream(ctx, xobj, name));
      this.ops.push({ type: "image", image });
      return;
    }
    if (subtype !== "Form" || depth >= MAX_FORM_DEPTH) return;
    await this.form(xobj, res, depth);
  }

  private async form(xobj: PdfStream, res: Resources, depth: number): Promise<void> {
    const content = await this.host.content(xobj, this.options.budget);
    const matrix = (numberArray(entry(this.pdf, xobj.dict, "Matrix"), 6) ?? identityMatrix()) as AffineMatrix;
    const bbox = numberArray(entry(this.pdf, xobj.dict, "BBox"), 4);
    const saved = { ...this.gs };
    const stackDepth = this.stack.length;
    this.emit({ type: "save" });
    if (!isIdentityMatrix(matrix)) {
      this.gs.ctm = multiplyMatrix(this.gs.ctm, matrix);
      this.emit({ type: "transform", matrix });
    }
    if (bbox && this.display) {
      const [x0, y0, x1, y1] = bbox as [number, number, number, number];
      const rect: PathSegment = {
        type: "rect",
        x: Math.min(x0, x1),
        y: Math.min(y0, y1),
        width: Math.abs(x1 - x0),
        height: Math.abs(y1 - y0),
      };
      this.ops.push({ type: "clip", segments: [rect], rule: "nonzero" });
    }
    const own = dictOf(entry(this.pdf, xobj.dict, "Resources"));
    const path = this.path;
    const floor = this.floor;
    this.path = [];
    this.floor = stackDepth;
    try {
      await this.run(content, own ?? res.dict, depth + 1, this.gs.ctm);
    } finally {
      // A form's unbalanced q operators end with it.
      while (this.stack.length > stackDepth) {
        this.stack.pop();
        this.emit({ type: "restore" });
      }
      this.gs = saved;
      this.path = path;
      this.floor = floor;
      this.emit({ type: "restore" });
    }
  }

  private async inlineImage(image: PdfInlineImage | undefined, res: Resources): Promise<void> {
    if (!image || image.type !== "inline-image") return;
    const name = `inline-${++this.inlineCount}`;
    const decoded = await decodeInlineImage(this.imageContext(res), image.dict, image.data, name);
    if (decoded) this.ops.push({ type: "image", image: decoded });
  }
}

/** Resource lookup by category and name, through references. */
class Resources {
  constructor(
    private readonly pdf: PdfResolver,
    readonly dict: PdfDict | undefined,
  ) {}

  getRaw(category: string, name: string): PdfValue | undefined {
    const group = entry(this.pdf, this.dict, category);
    if (!isDict(group)) return undefined;
    return group.entries.get(name);
  }

  get(category: string, name: string): PdfValue {
    return this.pdf.resolve(this.getRaw(category, name));
  }
}
