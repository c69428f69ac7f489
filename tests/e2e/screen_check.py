# The look a person meets, checked over the computed layout of a page: an element with the `hidden` attribute that
# is displayed anyway; visible text whose box is cut by an ancestor that hides its overflow or by the window; a
# field's hint or a select's chosen text cut by its control; a picture larger than the box it stands in or than the
# window; a control with neither a visible label nor an icon; a form control or fieldset anywhere, or a dialog or a
# list inside one, left in the user agent's own styles. Book content (the engine's text, the EPUB section frames, a
# book's pictures, PDF pages) is not looked at.

SCREEN_CHECK = r"""
const faults = [];
const W = window.innerWidth, H = window.innerHeight;
const CONTENT = '.narvok-render-host, .epub-render-host, iframe, canvas, img, video, [data-narvok-viewport-scroller],'
  + ' .pdf-page-box, .comic-reader-stage';
const label = (el) => {
  let s = el.tagName.toLowerCase();
  if (typeof el.className === 'string' && el.className.trim()) s += '.' + el.className.trim().split(/\s+/).join('.');
  return s;
};
const where = (el) => {
  const parts = [];
  for (let e = el; e && e !== document.body && parts.length < 3; e = e.parentElement) parts.unshift(label(e));
  const text = (el.textContent || '').trim().slice(0, 40);
  return parts.join(' > ') + (text ? ' "' + text + '"' : '');
};
// Shown to a person: laid out, not hidden, not see-through, bigger than the one pixel of a label kept for screen
// readers only.
const seen = (el) => {
  const r = el.getBoundingClientRect();
  if (!el.getClientRects().length || r.width <= 1 || r.height <= 1) return false;
  for (let e = el; e; e = e.parentElement) {
    const s = getComputedStyle(e);
    if (s.visibility === 'hidden' || s.display === 'none' || parseFloat(s.opacity) < 0.05) return false;
    if (s.clip && s.clip !== 'auto' && e.getBoundingClientRect().width <= 1) return false;
  }
  return true;
};

// A book's own pictures and pages, which the reader scales as the book asks; the interface's pictures are checked.
const BOOK = '.narvok-render-host, .epub-render-host, iframe, [data-narvok-viewport-scroller], .pdf-page-box,'
  + ' .comic-reader-stage, .comic-spread, .comic-strip';

for (const el of document.querySelectorAll('[hidden]')) {
  if (el.closest(CONTENT)) continue;
  if (getComputedStyle(el).display !== 'none' && el.getClientRects().length)
    faults.push('hidden yet displayed: ' + where(el));
}

// The boxes of an element's own text (not its children's).
const ownText = (el) => {
  const range = document.createRange();
  let rect = null;
  for (const node of el.childNodes) {
    if (node.nodeType !== Node.TEXT_NODE || !node.textContent.trim()) continue;
    range.selectNodeContents(node);
    for (const r of range.getClientRects()) {
      if (r.width < 1) continue;
      rect = rect
        ? {left: Math.min(rect.left, r.left), right: Math.max(rect.right, r.right),
           top: Math.min(rect.top, r.top), bottom: Math.max(rect.bottom, r.bottom)}
        : {left: r.left, right: r.right, top: r.top, bottom: r.bottom};
    }
  }
  return rect;
};

// The contrast of an element's text with the first ground below it that has a colour (none when a picture or
// a gradient lies between them).
const rgba = (text) => {
  let m = /^rgba?\(([^)]*)\)$/.exec(text);
  if (m) {
    const p = m[1].split(/[\s,\/]+/).filter(Boolean).map(Number);
    return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
  }
  m = /^color\(srgb ([^)]*)\)$/.exec(text);
  if (!m) return null;
  const p = m[1].split(/[\s\/]+/).filter(Boolean).map(Number);
  return [p[0] * 255, p[1] * 255, p[2] * 255, p.length > 3 ? p[3] : 1];
};
const luminance = ([r, g, b]) => {
  const c = [r, g, b].map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
  return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
};
const contrastOf = (el) => {
  const fg = rgba(getComputedStyle(el).color);
  if (!fg || fg[3] < 0.05) return null;
  for (let e = el; e; e = e.parentElement) {
    const s = getComputedStyle(e);
    if (s.backgroundImage !== 'none') return null;
    const bg = rgba(s.backgroundColor);
    if (!bg || bg[3] < 0.5) continue;
    const mixed = fg.slice(0, 3).map((v, i) => v * fg[3] + bg[i] * (1 - fg[3]));
    const [a, b] = [luminance(mixed), luminance(bg)];
    return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
  }
  return null;
};

const clipping = (value) => value === 'hidden' || value === 'clip';
const scrolling = (value) => value === 'auto' || value === 'scroll';
for (const el of document.querySelectorAll('body *')) {
  if (el.closest(CONTENT) || el.closest('svg')) continue;
  const rect = ownText(el);
  if (!rect || !seen(el)) continue;
  const own = getComputedStyle(el);
  // A name cut with an ellipsis is cut on purpose (a long title in a narrow bar); text cut bare is not.
  if (clipping(own.overflowX) && own.textOverflow !== 'ellipsis' && el.scrollWidth > el.clientWidth + 1) {
    faults.push('text wider than its box (' + el.scrollWidth + ' > ' + el.clientWidth + '): ' + where(el));
    continue;
  }
  // Walk up the boxes that may clip the text: an absolutely placed box leaves the static ones, a fixed one all.
  let x = true, y = true, leftStatic = own.position === 'absolute', fixed = own.position === 'fixed', cut = null;
  for (let a = el.parentElement; a && !fixed && (x || y); a = a.parentElement) {
    const s = getComputedStyle(a);
    const placed = s.position !== 'static' || s.transform !== 'none';
    if (!(leftStatic && !placed)) {
      const r = a.getBoundingClientRect();
      if (x && clipping(s.overflowX) && (rect.right > r.right + 1 || rect.left < r.left - 1)) cut = a;
      if (y && clipping(s.overflowY) && (rect.bottom > r.bottom + 1 || rect.top < r.top - 1)) cut = a;
      if (cut) break;
      // A box that scrolls across is meant to when it lays its children in a row (a tab strip); one that only
      // scrolls down (a rail, a list) cuts what reaches past its side.
      if (scrolling(s.overflowX)) {
        const row = /flex/.test(s.display) && !s.flexDirection.startsWith('column');
        if (row) x = false;
        else if (x && (rect.right > r.right + 1 || rect.left < r.left - 1)) { cut = a; break; }
      }
      if (scrolling(s.overflowY)) y = false;
      if (placed) leftStatic = false;
    }
    if (s.position === 'absolute') leftStatic = true;
    if (s.position === 'fixed') fixed = true;
  }
  const contrast = contrastOf(el);
  if (contrast !== null && contrast < 1.6)
    faults.push('text hardly seen on its ground (contrast ' + contrast.toFixed(2) + '): ' + where(el));
  if (cut) faults.push('text cut by ' + label(cut) + ': ' + where(el));
  else if ((x && (rect.right > W + 1 || rect.left < -1)) || (y && (rect.bottom > H + 1 || rect.top < -1)))
    faults.push('text cut by the window: ' + where(el));
}

// A field's hint, cut by the field it stands in.
const measure = document.createElement('canvas').getContext('2d');
for (const el of document.querySelectorAll('input[placeholder], textarea[placeholder]')) {
  if (el.closest(CONTENT) || el.value || !el.placeholder.trim() || !seen(el)) continue;
  const s = getComputedStyle(el);
  measure.font = s.font || (s.fontWeight + ' ' + s.fontSize + ' ' + s.fontFamily);
  const room = el.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);
  if (measure.measureText(el.placeholder).width > room + 1)
    faults.push('hint cut by its field: ' + where(el) + ' "' + el.placeholder + '"');
}

// A select's chosen text, cut by the select or run under its arrow (drawn in its right padding): the select draws
// it outside the page's text, so the text checks above never see it.
for (const el of document.querySelectorAll('select')) {
  if (el.closest(CONTENT) || el.multiple || el.selectedIndex < 0 || !seen(el)) continue;
  const text = el.options[el.selectedIndex].text.trim();
  const s = getComputedStyle(el);
  measure.font = s.font || (s.fontWeight + ' ' + s.fontSize + ' ' + s.fontFamily);
  const room = el.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);
  if (text && measure.measureText(text).width > room + 1)
    faults.push('choice cut by its select: ' + where(el) + ' "' + text + '"');
}

// A picture drawn past the box it stands in or past the window (a cover at its file's own size): the box it
// overflows is its parent's, unless that parent clips it on purpose (a round avatar, a cropped cover) or scrolls
// it (a wide chart).
for (const el of document.querySelectorAll('img, svg, canvas, video')) {
  if (el.closest(BOOK) || (el.parentElement && el.parentElement.closest('svg')) || !seen(el)) continue;
  const r = el.getBoundingClientRect();
  if (r.width > W + 1 || r.height > H + 1) {
    faults.push('picture larger than the window (' + Math.round(r.width) + ' × ' + Math.round(r.height) + '): '
      + where(el));
    continue;
  }
  const parent = el.parentElement;
  if (!parent) continue;
  const ps = getComputedStyle(parent);
  const p = parent.getBoundingClientRect();
  const held = (value) => clipping(value) || scrolling(value);
  const wider = !held(ps.overflowX) && (r.right > p.right + 1 || r.left < p.left - 1);
  const taller = !held(ps.overflowY) && (r.bottom > p.bottom + 1 || r.top < p.top - 1);
  // Past its box by more than a few pixels: an icon may stand a pixel or two taller than the line it sits in.
  if ((wider || taller) && (r.width > p.width + 4 || r.height > p.height + 4))
    faults.push('picture larger than its box (' + Math.round(r.width) + ' × ' + Math.round(r.height) + ' in '
      + Math.round(p.width) + ' × ' + Math.round(p.height) + '): ' + where(el));
}

const CONTROLS = 'button, a[href], select, summary, [role="button"], [role="tab"], [role="menuitem"],'
  + ' [role="menuitemradio"], [role="menuitemcheckbox"], [role="radio"], [role="switch"]';
// Controls drawn by their colour alone (the theme, accent and shelf colour swatches, the days of the reading
// calendar), laid over a picture of their own (the trend chart's plot) or over the page they turn (its edges).
const SWATCHES = '.theme-swatch, .shelf-color, .settings-swatch, .reading-calendar-grid button, .reading-trend-plot,'
  + ' .reader-edge, .comic-edge';
const drawnIcon = (el) => [...el.querySelectorAll('svg, img, .loading-ring, .rail-avatar')]
  .concat(el.matches('img') ? [el] : [])
  .some((icon) => { const r = icon.getBoundingClientRect(); return r.width >= 6 && r.height >= 6 && seen(icon); });
const visibleText = (el) => [el, ...el.querySelectorAll('*')].some((e) => ownText(e) && seen(e));
for (const el of document.querySelectorAll(CONTROLS)) {
  if (el.closest(CONTENT) || !seen(el) || el.matches(SWATCHES) || el.querySelector(SWATCHES)) continue;
  if (el.matches('select') || visibleText(el) || drawnIcon(el)) continue;
  faults.push('control without a visible label or icon: ' + where(el)
    + ' [' + (el.getAttribute('aria-label') || '') + ']');
}
for (const el of document.querySelectorAll('input[type="checkbox"], input[type="radio"]')) {
  if (el.closest(CONTENT) || !seen(el)) continue;
  const named = [...(el.labels || [])].some(visibleText) || (el.closest('label') && visibleText(el.closest('label')));
  if (!named) faults.push('check box without a visible label: ' + where(el));
}

// The user agent's own styles of an element, read from a copy inside a shadow tree that no sheet reaches.
const host = document.body.appendChild(document.createElement('div'));
const shadow = host.attachShadow({mode: 'open'});
const agent = (el) => {
  const copy = document.createElement(el.tagName);
  for (const name of ['type', 'role']) if (el.hasAttribute(name)) copy.setAttribute(name, el.getAttribute(name));
  shadow.appendChild(copy);
  return getComputedStyle(copy);
};
const LOOKS = {
  dialog: ['background-color', 'padding-top', 'padding-left', 'border-top-left-radius', 'box-shadow'],
  button: ['background-color', 'border-top-style', 'border-top-color', 'border-top-left-radius', 'padding-left'],
  ul: ['list-style-type', 'padding-left', 'margin-top'],
  ol: ['list-style-type', 'padding-left', 'margin-top'],
  header: ['display', 'padding-top', 'margin-bottom'],
  blockquote: ['margin-left', 'border-left-style', 'padding-left'],
  input: ['width', 'height', 'margin-left'],
};
const DIALOGS = '[role="dialog"], [role="alertdialog"], dialog';
// Form controls and their frames, wherever they stand: a text field, a list, a button or a fieldset that keeps the
// user agent's border, ground and spacing looks like a page that lost its styles.
const FORM_LOOKS = {
  field: ['background-color', 'border-top-style', 'border-top-color', 'border-top-left-radius', 'padding-left'],
  fieldset: ['border-top-style', 'border-top-width', 'padding-left', 'margin-left'],
};
const FIELDS = 'textarea, select, input:not([type]), input[type="text"], input[type="search"], input[type="number"],'
  + ' input[type="password"], input[type="email"], input[type="url"]';
for (const el of document.querySelectorAll(FIELDS + ', button, fieldset')) {
  if (el.closest(BOOK) || el.closest(DIALOGS) || !seen(el)) continue;
  const props = el.matches('fieldset') ? FORM_LOOKS.fieldset
    : el.matches('button') ? LOOKS.button : FORM_LOOKS.field;
  const mine = getComputedStyle(el), theirs = agent(el);
  if (props.every((p) => mine.getPropertyValue(p) === theirs.getPropertyValue(p)))
    faults.push('form control in the user agent\'s styles: ' + where(el));
}
LOOKS.textarea = LOOKS.select = LOOKS.field = FORM_LOOKS.field;
LOOKS.fieldset = FORM_LOOKS.fieldset;
for (const dialog of document.querySelectorAll(DIALOGS)) {
  if (!seen(dialog)) continue;
  const inside = 'button, ul, ol, header, blockquote, fieldset, input[type="checkbox"], input[type="radio"], '
    + FIELDS;
  const parts = [dialog, ...dialog.querySelectorAll(inside)];
  for (const el of parts) {
    if (el !== dialog && (!seen(el) || el.closest(CONTENT))) continue;
    const tag = el.tagName.toLowerCase();
    const props = el === dialog ? LOOKS.dialog
      : tag === 'input' && !el.matches('[type="checkbox"], [type="radio"]') ? LOOKS.field : LOOKS[tag];
    const mine = getComputedStyle(el), theirs = agent(el);
    if (props.every((p) => mine.getPropertyValue(p) === theirs.getPropertyValue(p)))
      faults.push('dialog part in the user agent\'s styles: ' + where(el) + ' in ' + label(dialog));
  }
}
host.remove();
return [...new Set(faults)].slice(0, 40);
"""
