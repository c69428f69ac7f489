// The covers' drop shadow drawn once into a picture instead of blurred again for every card on every frame: the
// web view paints with the processor, and a blurred box shadow per cover costs a third of each scrolled frame.
// The shadow's colour, offsets and blur stay in the style sheet (box-shadow on `.book-card-cover`); this module
// reads them from a hidden probe card, draws the same shadow on a canvas and hands it to the style sheet as a
// border image with outsets, which the web view draws as a plain picture. Without a canvas the box shadow stays.

export interface BoxShadow {
  colour: string;
  x: number;
  y: number;
  blur: number;
  spread: number;
}

export interface ShadowBox {
  width: number;
  height: number;
  radius: number;
}

/** Where the shadow picture lies around the box it belongs to, in CSS pixels. */
export interface ShadowFrame {
  /** How far the picture reaches beyond the box on each side: top, right, bottom, left. */
  outset: [number, number, number, number];
  /** The picture's size in CSS pixels. */
  width: number;
  height: number;
  /**
   * Border-image widths (top, right, bottom, left): each side's cut runs through the middle of the box, so the
   * nine parts of the picture are drawn at their own size and nothing is stretched.
   */
  cut: [number, number, number, number];
}

const LENGTH = /^(-?\d*\.?\d+)px$/;

/**
 * Reads one outer shadow from a computed `box-shadow` value ("rgba(0, 0, 0, 0.2) 0px 8px 20px 0px"); gives
 * nothing for "none", inset shadows or lists of several shadows, which keep the style sheet's own drawing.
 */
export function parseBoxShadow(text: string): BoxShadow | undefined {
  const value = text.trim();
  if (value === "" || value === "none" || /\binset\b/.test(value)) return undefined;
  // Commas outside parentheses separate shadows.
  let depth = 0;
  for (const char of value) {
    if (char === "(") depth += 1;
    else if (char === ")") depth -= 1;
    else if (char === "," && depth === 0) return undefined;
  }
  const colourMatch =
    /^((?:rgba?|hsla?|color)\([^)]*\)|#[0-9a-f]{3,8}|[a-z]+)\s+|\s+((?:rgba?|hsla?|color)\([^)]*\)|#[0-9a-f]{3,8}|[a-z]+)$/i.exec(
      value,
    );
  if (!colourMatch) return undefined;
  const colour = colourMatch[1] ?? colourMatch[2];
  const lengths = value.replace(colourMatch[0], " ").trim().split(/\s+/);
  if (lengths.length < 2 || lengths.length > 4) return undefined;
  const numbers: number[] = [];
  for (const length of lengths) {
    const match = LENGTH.exec(length) ?? (length === "0" ? ["0", "0"] : null);
    if (!match) return undefined;
    numbers.push(Number(match[1]));
  }
  const [x, y, blur = 0, spread = 0] = numbers;
  if (blur < 0) return undefined;
  return { colour, x, y, blur, spread };
}

/**
 * The picture's frame around a box. A gaussian blur with a standard deviation of half the blur radius has faded
 * out three deviations away; two pixels more keep rounding at the picture's edge out of sight.
 */
export function shadowFrame(box: ShadowBox, shadow: BoxShadow): ShadowFrame {
  const reach = Math.ceil(shadow.blur * 1.5) + 2 + Math.max(0, shadow.spread);
  const top = Math.max(0, reach - shadow.y);
  const bottom = Math.max(0, reach + shadow.y);
  const left = Math.max(0, reach - shadow.x);
  const right = Math.max(0, reach + shadow.x);
  const width = box.width + left + right;
  const height = box.height + top + bottom;
  const cutTop = top + box.height / 2;
  const cutLeft = left + box.width / 2;
  return {
    outset: [top, right, bottom, left],
    width,
    height,
    cut: [cutTop, width - cutLeft, height - cutTop, cutLeft],
  };
}

interface Canvas2D {
  canvas: HTMLCanvasElement;
  context: CanvasRenderingContext2D;
}

function canvasOf(width: number, height: number): Canvas2D | undefined {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  let context: CanvasRenderingContext2D | null = null;
  try {
    context = canvas.getContext("2d");
  } catch {
    return undefined; // no canvas here (a test document): the box shadow stays
  }
  if (!context || typeof context.roundRect !== "function") return undefined;
  return { canvas, context };
}

/**
 * Draws the shadow of `box` at `scale` device pixels per CSS pixel. The box itself is drawn far outside the
 * canvas and only its shadow is moved in; the shadow's offsets and blur are in device pixels, since a canvas
 * transform does not apply to them.
 */
export function drawShadow(box: ShadowBox, shadow: BoxShadow, scale: number): string | undefined {
  const frame = shadowFrame(box, shadow);
  const pixelWidth = Math.round(frame.width * scale);
  const pixelHeight = Math.round(frame.height * scale);
  const drawn = canvasOf(pixelWidth, pixelHeight);
  if (!drawn) return undefined;
  const { canvas, context } = drawn;
  const away = pixelWidth + pixelHeight;
  const spread = shadow.spread;
  const [top, , , left] = frame.outset;
  context.shadowColor = shadow.colour;
  context.shadowBlur = shadow.blur * scale;
  context.shadowOffsetX = away;
  context.shadowOffsetY = 0;
  context.fillStyle = "#000";
  context.beginPath();
  context.roundRect(
    (left + shadow.x - spread) * scale - away,
    (top + shadow.y - spread) * scale,
    (box.width + 2 * spread) * scale,
    (box.height + 2 * spread) * scale,
    Math.max(0, box.radius + spread) * scale,
  );
  context.fill();
  // A box shadow is not drawn under its box; the picture is drawn over the cover's background, so the box's own
  // place is cut out of it (a cover without a picture of its own would otherwise look darker).
  context.shadowColor = "transparent";
  context.globalCompositeOperation = "destination-out";
  context.beginPath();
  context.roundRect(left * scale, top * scale, box.width * scale, box.height * scale, box.radius * scale);
  context.fill();
  try {
    return canvas.toDataURL("image/png");
  } catch {
    return undefined;
  }
}

/** The names of the style properties that carry one layout's drawn shadow to the style sheet. */
export interface ShadowPropertyNames {
  image: string;
  slice: string;
  width: string;
  outset: string;
}

/** The style properties that put a drawn shadow on a box, for one layout (grid or list). */
export function shadowProperties(
  frame: ShadowFrame,
  url: string,
  scale: number,
  names: ShadowPropertyNames,
): Record<string, string> {
  const px = (values: readonly number[]) => values.map((value) => `${value}px`).join(" ");
  return {
    [names.image]: `url("${url}")`,
    [names.slice]: frame.cut.map((value) => String(Math.round(value * scale))).join(" "),
    [names.width]: px(frame.cut),
    [names.outset]: px(frame.outset),
  };
}

// Each layout's probe card and the properties library.css reads for it.
const PROBES: readonly { className: string; names: ShadowPropertyNames }[] = [
  {
    className: "book-card",
    names: {
      image: "--book-card-shadow-image",
      slice: "--book-card-shadow-slice",
      width: "--book-card-shadow-width",
      outset: "--book-card-shadow-outset",
    },
  },
  {
    className: "book-card is-list",
    names: {
      image: "--book-card-list-shadow-image",
      slice: "--book-card-list-shadow-slice",
      width: "--book-card-list-shadow-width",
      outset: "--book-card-list-shadow-outset",
    },
  },
];

function readBox(style: CSSStyleDeclaration): ShadowBox | undefined {
  const width = parseFloat(style.width);
  const height = parseFloat(style.height);
  const corners = [
    style.borderTopLeftRadius,
    style.borderTopRightRadius,
    style.borderBottomRightRadius,
    style.borderBottomLeftRadius,
  ];
  // One round length for all four corners; elliptic or differing corners keep the style sheet's shadow.
  if (!corners.every((corner) => corner === corners[0]) || !LENGTH.test(corners[0] || "0px")) return undefined;
  const radius = parseFloat(corners[0] || "0");
  if (!(width > 0) || !(height > 0)) return undefined;
  return { width, height, radius };
}

/** Draws both layouts' shadows for the current theme; gives the properties, or nothing when it cannot draw. */
function drawAll(): Record<string, string> | undefined {
  const holder = document.createElement("div");
  holder.setAttribute("aria-hidden", "true");
  holder.style.cssText = "position:fixed;left:-10000px;top:0;visibility:hidden;pointer-events:none;";
  document.body.appendChild(holder);
  const scale = window.devicePixelRatio || 1;
  const properties: Record<string, string> = {};
  try {
    for (const probe of PROBES) {
      const card = holder.appendChild(document.createElement("article"));
      card.className = probe.className;
      const cover = card.appendChild(document.createElement("span"));
      cover.className = "book-card-cover";
      const style = getComputedStyle(cover);
      const shadow = parseBoxShadow(style.boxShadow);
      const box = readBox(style);
      if (!shadow || !box) return undefined;
      const url = drawShadow(box, shadow, scale);
      if (!url) return undefined;
      Object.assign(properties, shadowProperties(shadowFrame(box, shadow), url, scale, probe.names));
    }
    return properties;
  } finally {
    holder.remove();
  }
}

export const DRAWN_SHADOW_ATTRIBUTE = "data-cover-shadow";

/**
 * Keeps `host` supplied with drawn cover shadows: drawn now, and again when the theme, the accent or the screen's
 * pixel density changes. Gives the function that stops and puts the style sheet's box shadow back.
 */
export function installCoverShadows(host: HTMLElement): () => void {
  let names: string[] = [];
  const apply = () => {
    for (const name of names) host.style.removeProperty(name);
    names = [];
    host.removeAttribute(DRAWN_SHADOW_ATTRIBUTE);
    const properties = drawAll();
    if (!properties) return;
    for (const [name, value] of Object.entries(properties)) host.style.setProperty(name, value);
    names = Object.keys(properties);
    host.setAttribute(DRAWN_SHADOW_ATTRIBUTE, "drawn");
  };
  apply();

  // The root's appearance attributes choose the colour tokens the shadow is drawn in.
  const observer = typeof MutationObserver === "function" ? new MutationObserver(apply) : undefined;
  observer?.observe(document.documentElement, { attributes: true, attributeFilter: ["data-theme", "data-accent"] });

  let density: MediaQueryList | undefined;
  const watchDensity = () => {
    density?.removeEventListener?.("change", onDensity);
    density =
      typeof window.matchMedia === "function"
        ? window.matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`)
        : undefined;
    density?.addEventListener?.("change", onDensity);
  };
  function onDensity() {
    apply();
    watchDensity();
  }
  watchDensity();

  return () => {
    observer?.disconnect();
    density?.removeEventListener?.("change", onDensity);
    for (const name of names) host.style.removeProperty(name);
    host.removeAttribute(DRAWN_SHADOW_ATTRIBUTE);
  };
}
