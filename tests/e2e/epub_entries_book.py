# A book whose contents hold a hundred entries into one long section, part of the epub_layout_e2e suite and the
# book of bench/contents_jump.py: a real Page Down from the one-page opening chapter into the long section, and a
# real click on a contents row deep in it from the closing chapter, each move the view in one-page mode (a section prepared with a layout
# read after every write once held the page for seconds). The jump probe records, on the reader page's own clock,
# when the key or the click came, when the view showed its target and the page's longest stretch between them.
import xinput
from app_e2e import close_reader, open_in_reader
from epub_e2e import LATIN, XHTML_NS, open_contents, reader_ready, set_mode, write_epub
from shell_e2e import check, patient, wait_for

ENTRIES = 100
TITLE = "Hundred Entries"
# The contents row the jump clicks: deep in the section, far from its first page.
CLICKED = 70


def entry_id(n):
    return "entry-%d" % n


def hundred_entries(path):
    opening = ('<?xml version="1.0" encoding="UTF-8"?><html %s><head><title>Opening</title></head><body>'
               '<h1 id="opening">Opening</h1><p>A short opening page. %s</p></body></html>' % (XHTML_NS, LATIN))
    parts = []
    for n in range(1, ENTRIES + 1):
        parts.append('<h2 id="%s">Entry %d</h2>' % (entry_id(n), n))
        parts.extend("<p>Entry %d, paragraph %d. %s %s</p>" % (n, k, LATIN, LATIN) for k in range(6))
    long_section = ('<?xml version="1.0" encoding="UTF-8"?><html %s><head><title>Long</title></head><body>%s'
                    '</body></html>' % (XHTML_NS, "".join(parts)))
    # Between the long section and the closing one, more than the margin continuous scroll fills beyond the screen:
    # a contents jump from the closing chapter lays the long section out in either flow.
    middle = ('<?xml version="1.0" encoding="UTF-8"?><html %s><head><title>Middle</title></head><body>'
              '<h1>Middle</h1>%s</body></html>' % (XHTML_NS, "".join("<p>%d. %s</p>" % (k, LATIN) for k in range(60))))
    closing = ('<?xml version="1.0" encoding="UTF-8"?><html %s><head><title>Closing</title></head><body>'
               '<h1 id="closing">Closing</h1><p>Read after all.</p></body></html>' % XHTML_NS)
    rows = ['<li><a href="opening.xhtml">Opening</a></li>']
    rows += ['<li><a href="long.xhtml#%s">Entry %d</a></li>' % (entry_id(n), n) for n in range(1, ENTRIES + 1)]
    rows += ['<li><a href="middle.xhtml">Middle</a></li>', '<li><a href="closing.xhtml">Closing</a></li>']
    nav = ('<?xml version="1.0" encoding="UTF-8"?><html %s><head><title>nav</title></head><body><nav epub:type="toc">'
           '<ol>%s</ol></nav></body></html>' % (XHTML_NS, "".join(rows)))
    files = [("opening.xhtml", opening), ("long.xhtml", long_section), ("middle.xhtml", middle),
             ("closing.xhtml", closing)]
    write_epub(path, TITLE, files, ["c0", "c1", "c2", "c3"], nav=nav)


BOOKS = [("hundred-entries.epub", hundred_entries)]

# The jump probe (arguments: the id of the element the jump shows; whether it is the opening chapter's leaving and
# any of that element's section coming on screen instead, as a Page Down shows it in either flow). The first key
# or pointer press after it is the jump's start. Each animation frame after that changes the size of a box of the
# probe's own, so that a resize observer runs in that frame's rendering, after every animation frame callback and
# the frame's layout, just before it is painted: there it looks whether the target stands inside the reading area
# in a shown frame (a frame epub.js has not shown yet is hidden). The first frame that has it is painted before the
# page's next task or the next frame's start, whichever comes first: its time is the jump's end (`shown`); `next` is
# the start of the frame after it, the figure an earlier probe gave, which looked at each frame's start and so saw a
# move made in a frame's own callbacks one frame late and one made before the frame at once. A 4 ms timer keeps
# the longest gap between its ticks from the press until a second after the target showed. Nothing here reads
# layout between the page's own writes.
JUMP_PROBE = """
const probe = {target: arguments[0], leaves: arguments[1], input: null, laid: null, shown: null, next: null,
  longest: 0, until: null, tag: 'brelm-jump-probe-' + Math.random()};
const previous = window.__brelmJumpProbe;
if (previous) { clearInterval(previous.timer); window.removeEventListener('keydown', previous.mark, true);
  window.removeEventListener('mousedown', previous.mark, true); window.removeEventListener('message', previous.posted);
  previous.observer.disconnect(); previous.box.remove(); }
window.__brelmJumpProbe = probe;
probe.mark = () => { if (probe.input === null) { probe.input = performance.now(); probe.last = probe.input;
  requestAnimationFrame(look); } };
window.addEventListener('keydown', probe.mark, true);
window.addEventListener('mousedown', probe.mark, true);
const onScreen = (id, section) => {
  const host = document.querySelector('.epub-render-host'); if (!host) return false;
  const area = host.getBoundingClientRect();
  for (const frame of document.querySelectorAll('.epub-render-host iframe')) {
    if (frame.style.visibility === 'hidden') continue;
    const doc = frame.contentDocument; const element = doc && doc.getElementById(id); if (!element) continue;
    const f = frame.getBoundingClientRect(), e = section ? doc.body.getBoundingClientRect()
      : element.getBoundingClientRect();
    const left = f.left + e.left, top = f.top + e.top;
    // A section shows when its body meets the area, an element when it starts inside the area's width and meets
    // its height (scrolled flow brings a heading's first character, not its box, to the area's top).
    const across = section ? left < area.right - 1 && left + e.width > area.left + 1
      : left >= area.left - 1 && left < area.right - 1;
    if (e.width > 0 && across && top < area.bottom - 1 && top + e.height > area.top + 1) return true;
  }
  return false;
};
probe.box = document.createElement('div');
probe.box.style.cssText = 'position: fixed; left: 0; top: 0; width: 1px; height: 0; visibility: hidden;'
  + ' pointer-events: none';
document.body.appendChild(probe.box);
probe.observer = new ResizeObserver(() => {
  if (probe.input === null || probe.laid !== null) return;
  if (onScreen(probe.target, probe.leaves) && !(probe.leaves && onScreen('opening'))) {
    probe.laid = performance.now();
    window.postMessage(probe.tag, '*');
  }
});
probe.observer.observe(probe.box);
const shown = () => {
  if (probe.shown === null) { probe.shown = performance.now(); probe.until = probe.shown + 1000; }
};
probe.posted = (event) => { if (event.data === probe.tag) shown(); };
window.addEventListener('message', probe.posted);
const look = () => {
  if (probe.laid !== null) { if (probe.next === null) { probe.next = performance.now(); shown(); } return; }
  probe.box.style.width = probe.box.style.width === '1px' ? '2px' : '1px';
  requestAnimationFrame(look);
};
probe.timer = setInterval(() => {
  const now = performance.now();
  if (probe.input === null) return;
  probe.longest = Math.max(probe.longest, now - probe.last);
  probe.last = now;
  if (probe.until !== null && now > probe.until) { clearInterval(probe.timer); probe.done = true; }
}, 4);
return true;
"""

JUMP = ("const p = window.__brelmJumpProbe; return p ? {input: p.input, shown: p.shown, next: p.next,"
        " longest: p.longest, done: !!p.done} : null;")


def jump_probe(h, target, leaves=False):
    h.in_window("reader").run(JUMP_PROBE, target, leaves)


def jump(h):
    return h.in_window("reader").run(JUMP)


def jump_shown(h):
    seen = jump(h)
    return bool(seen and seen["shown"] is not None)


def jump_done(h):
    seen = jump(h)
    return bool(seen and seen["done"])


def open_at_the_opening(h, mode):
    """Opens the book at its opening chapter in `mode` and waits until the reader answers at rest."""
    book = {p["title"]: p for p in h.invoke("main", "list_publications")["value"]}[TITLE]
    open_in_reader(h, book, reader_ready, "EPUB page", 25)
    set_mode(h, mode)
    check(wait_for(lambda: reader_ready(h) and heading_on_screen(h), 20), "%s shows its opening chapter" % TITLE)


def heading_on_screen(h, heading="opening"):
    return h.in_window("reader").run(
        "const host = document.querySelector('.epub-render-host').getBoundingClientRect();"
        " for (const f of document.querySelectorAll('.epub-render-host iframe')) {"
        " const e = f.contentDocument && f.contentDocument.getElementById(arguments[0]); if (!e) continue;"
        " const r = e.getBoundingClientRect(), b = f.getBoundingClientRect();"
        " if (b.left + r.left >= host.left - 1 && b.left + r.left < host.right && b.top + r.top < host.bottom"
        " && b.top + r.bottom > host.top) return true; } return false;", heading)


def back_to(h, x, label):
    """Goes to the chapter `label` ("Opening", "Closing") by its contents row."""
    click_contents_row(h, x, label, 0 if label == "Opening" else ENTRIES + 2)
    check(wait_for(lambda: reader_ready(h) and heading_on_screen(h, label.lower()), 60),
          "the contents take the reader to the %s chapter" % label.lower())


# Scrolls the virtual contents list so that the row labelled arguments[0] is drawn; answers its centre once it is.
ROW = """
const list = document.querySelector('.reader-toc-drawer .virtual-toc-list'); if (!list) return null;
const row = [...list.querySelectorAll('.toc-row')].find((r) => r.textContent.trim() === arguments[0]);
if (row) { const b = row.getBoundingClientRect(); const l = list.getBoundingClientRect();
  if (b.top >= l.top && b.bottom <= l.bottom) return [b.left + b.width / 2, b.top + b.height / 2]; }
const rows = list.querySelectorAll('.toc-row'); const height = rows.length ? rows[0].offsetHeight : 0;
if (height) list.scrollTop = Math.max(0, arguments[1] * height - list.clientHeight / 2);
return null;
"""


def click_contents_row(h, x, label, index=None):
    """Opens the contents drawer and clicks the row `label` (the `index`-th entry) with the real pointer."""
    open_contents(h)
    at = [None]
    found = lambda: at.__setitem__(0, h.in_window("reader").run(ROW, label, index or 0)) or at[0]  # noqa: E731
    check(wait_for(found, 10), "the contents row %s is drawn" % label)
    x.click(*at[0])


# Whether the page tells that it holds a section laid out ahead of the reader (one page at a time).
AHEAD = "return !!document.querySelector('.epub-render-host [data-section-ahead]');"


def press_into_the_long_section(h, x, settled=False):
    """From the opening chapter a real Page Down shows the long section instead; answers the jump probe's record
    once the view moved. `settled`: the key comes once the page has laid the long section out ahead, as it does
    one page at a time when the reader has stood at the opening page for a moment."""
    if settled:
        check(wait_for(lambda: h.in_window("reader").run(AHEAD), 20), "the page lays the long section out ahead")
    jump_probe(h, entry_id(1), leaves=True)
    x.key("Next")
    check(wait_for(lambda: jump_shown(h), 60), "Page Down shows the long section: %r" % jump(h))
    wait_for(lambda: jump_done(h), 30)
    return jump(h)


def click_deep_into_the_long_section(h, x):
    """A real click on a contents row deep in the long section shows its heading (from the closing chapter, the
    section is laid out for it in either flow); answers the probe's record."""
    open_contents(h)
    jump_probe(h, entry_id(CLICKED))
    click_contents_row(h, x, "Entry %d" % CLICKED, CLICKED)
    check(wait_for(lambda: jump_shown(h), 60), "the contents row shows Entry %d: %r" % (CLICKED, jump(h)))
    wait_for(lambda: jump_done(h), 30)
    return jump(h)


def chapter_shown(h):
    return h.in_window("reader").run(
        "const c = document.querySelector('.reader-location-bar .progress-chapter');"
        " return c ? c.textContent.trim() : null;")


def test_a_section_of_a_hundred_entries_is_reached_by_key_and_by_contents(h):
    """One page at a time, a real Page Down from the opening chapter shows the long section, and from the closing
    chapter a real click on a contents row deep in it shows that entry's heading."""
    open_at_the_opening(h, "single")
    x = xinput.window(h, "reader")
    pressed = press_into_the_long_section(h, x, settled=True)
    # The section shown from its hold is the reader's place: the location bar names its first entry, and Page Up
    # goes back to the opening.
    check(wait_for(lambda: chapter_shown(h) == "Entry 1", 10),
          "the location bar names the long section's first entry: %r" % chapter_shown(h))
    x.key("Prior")
    check(wait_for(lambda: reader_ready(h) and heading_on_screen(h), 20), "Page Up shows the opening again")
    back_to(h, x, "Closing")
    clicked = click_deep_into_the_long_section(h, x)
    print("figure: one page at a time, Page Down into a section of %d entries showed in %.0f ms (longest stretch"
          " %.0f ms), a contents row deep in it in %.0f ms (longest %.0f ms)"
          % (ENTRIES, pressed["shown"] - pressed["input"], pressed["longest"], clicked["shown"] - clicked["input"],
             clicked["longest"]))
    # Both take a fraction of a second; laid out once per entry, such a section held the page 3 to 13 s.
    for name, seen in (("Page Down", pressed), ("the contents row", clicked)):
        check(seen["shown"] - seen["input"] < patient(1.5) * 1000 and seen["longest"] < patient(1) * 1000,
              "%s moves the view within %.1f s, the page never held %.1f s: %r"
              % (name, patient(1.5), patient(1), seen))
    h.screenshot("reader", "screenshot-epub-hundred-entries.png")
    close_reader(h)


TESTS = [test_a_section_of_a_hundred_entries_is_reached_by_key_and_by_contents]
