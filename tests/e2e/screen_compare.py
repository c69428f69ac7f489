# Two screenshots of one window compared inside a page of the app (its canvas decodes the PNGs far faster than Python
# could): within a box, the share of pixels that changed, and the vertical offset that best lays the later screen's
# rows of ink over the earlier one's. Text that moved shows as an offset; text that changed face (or was redrawn in
# another font) as changed pixels at offset 0. Used by the EPUB suite's first-screen check and the reader-open bench.
#
# The reader's opening screen fades out over the book after its first content, and a screenshot in the fade differs
# from a later one for that alone: MASK_OPENING, put into the reader page before the open, hides the leaving screen
# at once (it is on its way out), so a screenshot at the first content shows the book itself.
import base64
import time

import waits
from webdriver import WebDriverError

MASK_OPENING = """
if (document.querySelector('style[data-first-screen-mask]')) return;
const style = document.createElement('style');
style.setAttribute('data-first-screen-mask', '');
style.textContent = '.reader-opening[data-leaving="true"] { display: none !important; }';
document.head.appendChild(style);
"""

# Settles with the first-content mark (on the wall clock) made at or after args[0], or null after args[1] ms.
FIRST_CONTENT = """
const [after, within] = args;
const at = () => {
  const entries = performance.getEntriesByName('brelm-reader-content-ready');
  const last = entries[entries.length - 1];
  const wall = last ? performance.timeOrigin + last.startTime : 0;
  return wall >= after ? wall : null;
};
if (at()) return at();
return await new Promise((resolve) => {
  const observer = new PerformanceObserver(() => { if (at()) { observer.disconnect(); resolve(at()); } });
  observer.observe({type: 'mark'});
  setTimeout(() => { observer.disconnect(); resolve(at()); }, within);
});
"""

# The book's area: the render host of the EPUB or engine page, or a comic's spread (pages side by side) or strip
# (pages scrolled).
BOOK_AREA = """
const host = document.querySelector('.epub-render-host, .narvok-render-host, .comic-spread, .comic-strip');
if (!host) return null;
const r = host.getBoundingClientRect();
return {left: r.left, top: r.top, right: r.right, bottom: r.bottom};
"""


def mask_opening(h):
    """Puts MASK_OPENING into the reader page if it is up; answers whether it could."""
    try:
        h.in_window("reader").run(MASK_OPENING)
        return True
    except (WebDriverError, AssertionError):
        return False


def wait_first_content(h, after, seconds, prepare=mask_opening):
    """Waits for the reader page's first-content mark made at or after `after` (wall-clock ms), doing `prepare(h)`
    in the page first (again when the page was replaced); answers the mark's wall-clock ms, or None."""
    deadline = time.time() + waits.patient(seconds)
    while time.time() < deadline:
        if not prepare(h):
            time.sleep(0.05)
            continue
        try:
            at = h.in_window("reader").run_async(FIRST_CONTENT, after, 2000, timeout=10)
        except (WebDriverError, AssertionError):
            continue  # the page was replaced while it was asked
        if at:
            return at
    return None

# Decodes the two screenshots `first` and `second` (base64 PNGs) as images `a` and `b`.
DECODE_BOTH = """
const load = (png) => new Promise((resolve, reject) => {
  const image = new Image();
  image.onload = () => resolve(image);
  image.onerror = () => reject(new Error('a screenshot did not decode'));
  image.src = 'data:image/png;base64,' + png;
});
const [a, b] = await Promise.all([load(first), load(second)]);
"""

COMPARE = """
const [first, second, box, maxOffset] = args;
""" + DECODE_BOTH + """
const left = Math.max(0, Math.round(box.left)), top = Math.max(0, Math.round(box.top));
const width = Math.min(a.width, b.width, Math.round(box.right)) - left;
const height = Math.min(a.height, b.height, Math.round(box.bottom)) - top;
if (width <= 0 || height <= 0) return {changed: 0, pixels: 0, offset: 0, ink: 0};
const pixels = (image) => {
  const canvas = document.createElement('canvas');
  canvas.width = width; canvas.height = height;
  const context = canvas.getContext('2d', {willReadFrequently: true});
  context.drawImage(image, -left, -top);
  return context.getImageData(0, 0, width, height).data;
};
const pa = pixels(a), pb = pixels(b);
let changed = 0;
const grey = (data, i) => (data[i] + data[i + 1] + data[i + 2]) / 3;
for (let i = 0; i < pa.length; i += 4) {
  if (Math.abs(pa[i] - pb[i]) + Math.abs(pa[i + 1] - pb[i + 1]) + Math.abs(pa[i + 2] - pb[i + 2]) > 48) changed++;
}
// Ink per row: pixels that differ clearly from the row's most common grey (the page's background).
const profile = (data) => {
  const rows = new Float64Array(height);
  const paper = grey(data, 0);
  for (let y = 0; y < height; y++) {
    let ink = 0;
    for (let x = 0; x < width; x++) if (Math.abs(grey(data, (y * width + x) * 4) - paper) > 40) ink++;
    rows[y] = ink;
  }
  return rows;
};
const ra = profile(pa), rb = profile(pb);
let best = 0, bestCost = Infinity;
for (let d = -maxOffset; d <= maxOffset; d++) {
  let cost = 0, n = 0;
  for (let y = Math.max(0, -d); y < height && y + d < height; y++) { cost += Math.abs(ra[y] - rb[y + d]); n++; }
  cost = n ? cost / n : Infinity;
  if (cost < bestCost - 1e-9 || (Math.abs(cost - bestCost) < 1e-9 && Math.abs(d) < Math.abs(best))) {
    bestCost = cost; best = d;
  }
}
return {changed, pixels: width * height, offset: best, ink: ra.reduce((s, v) => s + v, 0)};
"""


def png_base64(path):
    with open(path, "rb") as f:
        return base64.b64encode(f.read()).decode("ascii")


def compare_screens(window, first_png, second_png, box, max_offset=60):
    """Compares two screenshots (PNG files) of one window within `box` ({left, top, right, bottom}, page pixels)
    in the page `window` shows. Answers {changed: the share of pixels that changed, offset: the later screen's
    best vertical offset in pixels (positive: the text moved down), ink: the ink pixels of the first}."""
    got = window.run_async(COMPARE, png_base64(first_png), png_base64(second_png), box, max_offset, timeout=60)
    share = got["changed"] / got["pixels"] if got["pixels"] else 0.0
    return {"changed": share, "offset": got["offset"], "ink": got["ink"]}


def same_screen(compared, tolerance=0.001):
    """Whether a comparison shows the same text at the same place: no offset and (nearly) no pixel changed."""
    return compared["offset"] == 0 and compared["changed"] <= tolerance


CHANGED_IN_BOXES = """
const [first, second, boxes] = args;
""" + DECODE_BOTH + """
const pixels = (image) => {
  const canvas = document.createElement('canvas');
  canvas.width = image.width; canvas.height = image.height;
  const context = canvas.getContext('2d', {willReadFrequently: true});
  context.drawImage(image, 0, 0);
  return context.getImageData(0, 0, image.width, image.height).data;
};
const pa = pixels(a), pb = pixels(b), width = Math.min(a.width, b.width), height = Math.min(a.height, b.height);
return boxes.map((box) => {
  let changed = 0;
  for (let y = Math.max(0, Math.floor(box.top)); y < Math.min(height, Math.ceil(box.bottom)); y++)
    for (let x = Math.max(0, Math.floor(box.left)); x < Math.min(width, Math.ceil(box.right)); x++) {
      const i = (y * a.width + x) * 4, j = (y * b.width + x) * 4;
      if (Math.abs(pa[i] - pb[j]) + Math.abs(pa[i + 1] - pb[j + 1]) + Math.abs(pa[i + 2] - pb[j + 2]) > 48) changed++;
    }
  return changed;
});
"""


def changed_in_boxes(window, first_png, second_png, boxes):
    """How many pixels differ clearly between two screenshots (PNG files) of one window inside each of `boxes`
    ({left, top, right, bottom}, screenshot pixels), counted in the page `window` shows."""
    return window.run_async(CHANGED_IN_BOXES, png_base64(first_png), png_base64(second_png), boxes, timeout=60)
