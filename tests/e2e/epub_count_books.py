# End-to-end check of the EPUB page count, part of the epub_e2e suite: the count made off the page's main thread
# (a worker's pass over each section's markup) must give the same CFIs as the page's own parse of the section in the
# real web view. With the reader's diagnostics on, the page walks every section the worker counted again and records
# any difference; each book the suite builds is opened with its stored count removed and checked, and one book holds
# the markup where a parser's reading most easily differs (references, CDATA, comments, processing instructions,
# white space, CR LF line ends, ids with odd characters, namespaces, a very long text node, a section without a body,
# sections the worker leaves to the page), and one EPUB 2 book whose sections use HTML's named entities under the
# DOCTYPEs that give them (the worker must count those sections, not leave them).
import json
import time

from app_e2e import close_reader, open_in_reader
from shell_e2e import check, wait_for
from webdriver import WebDriverError

page = None  # the epub_e2e module, given by bind()

XHTML = 'xmlns="http://www.w3.org/1999/xhtml"'
WORDS = "The lamp burned low while the reader counted the pages of the night. "


def bind(module):
    global page
    page = module


def doc(body, head="<title>t</title>", prolog='<?xml version="1.0" encoding="UTF-8"?>\n', html_attrs=""):
    return '%s<html %s%s>\n<head>%s</head>\n%s\n</html>\n' % (prolog, XHTML, html_attrs, head, body)


def count_check(path):
    files = [
        ("refs.xhtml", doc('<body id="b">\n  <h1 id="top">References</h1>\n  <p>caf&#233; &amp; cr&#xE8;me &lt;a&gt;'
                           ' &quot;q&quot; &apos;s&apos; &#x1F600; &#10;&#13;x %s</p>\n  <p>  </p>\n  <p>\t</p>\n'
                           '  <p>one four<!-- note --> five<?keep this?> six %s</p>\n'
                           '  <p id="a[1]^b,c;d=e">%s<em>nested <b id="x y">bold <i>deep</i></b> run</em> tail</p>\n'
                           '  <p id="tab&#9;nl&#10;amp&amp;">%s<br/>after a break<img src="none.png" alt=""/></p>\n'
                           '  <script type="text/plain">text of a script 1 &lt; 2</script>\n</body>'
                           % (WORDS * 3, WORDS * 4, WORDS * 5, WORDS * 2))),
        ("lines.xhtml", doc("<body>\r\n<p>line one\r\nline two\rline three %s</p>\r\n<p>%s</p>\r\n</body>"
                            % (WORDS * 6, WORDS * 9)).replace("\n", "\r\n").replace("\r\r\n", "\r\n")),
        ("spaces.xhtml", doc("<body>%s<div>\n\n<div> <span>a</span> <span>%s</span></div>\n</div>\u00a0<p>\u3000%s</p></body>"
                             % (WORDS * 2, WORDS * 8, WORDS * 3))),
        ("names.xhtml", doc('<body><section epub:type="chapter"><svg xmlns="http://www.w3.org/2000/svg"'
                            ' xmlns:xlink="http://www.w3.org/1999/xlink" width="10" height="10"><text>svg words</text>'
                            '<a xlink:href="#top"><text>linked svg</text></a></svg>'
                            '<m:math xmlns:m="http://www.w3.org/1998/Math/MathML"><m:mi>x</m:mi><m:mo>+</m:mo></m:math>'
                            '<h:p xmlns:h="http://www.w3.org/1999/xhtml">%s</h:p><p xml:lang="en">%s</p></section></body>'
                            % (WORDS * 4, WORDS * 7), html_attrs=' xmlns:epub="http://www.idpf.org/2007/ops"')),
        ("long.xhtml", doc("<body><p>%s</p><p>%s</p></body>" % ((WORDS * 3000)[:200_000], WORDS * 20))),
        ("bodyless.xhtml", doc("", head="<title>only a head</title>")),
        ("declared.xhtml", '<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN"'
                           ' "http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd" [\n<!ENTITY lamp "the old lamp">\n'
                           '<!ENTITY nbsp "&#160;">\n]>\n<html %s><head><title>d</title><style>p { margin: 0 }</style>'
                           '</head><body><p>&lamp;&nbsp;%s&lamp;</p></body></html>' % (XHTML, WORDS * 5)),
        ("styled.xhtml", doc("<body><style>p { color: black }</style><p>%s</p></body>" % (WORDS * 5))),
        ("html-entity.xhtml", doc("<body><p>a&nbsp;b %s</p></body>" % (WORDS * 3),
                                  prolog='<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE html PUBLIC '
                                         '"-//W3C//DTD XHTML 1.1//EN" "http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd">\n')),
        ("empty-cdata.xhtml", doc("<body><p>a<![CDATA[]]>b %s</p></body>" % (WORDS * 3))),
        ("cdata.xhtml", doc("<body><p>one <![CDATA[two <b>raw</b> three]]> four %s</p></body>" % (WORDS * 3))),
    ]
    page.write_epub(path, "Count Check", files, ["c%d" % i for i in range(len(files))])


# EPUB 2 sections as publishers write them: an XHTML or MathML DOCTYPE and HTML's named entities, in text, in ids and
# other attributes, of two code points, astral, blank beside white space. The web view resolves them under these
# DOCTYPEs only; the last three sections it reads otherwise (an unknown DOCTYPE, a name HTML lacks, a name whose
# value is markup) and the worker leaves them to the page.
ENTITY_DOCTYPES = [
    '<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN" "http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd">',
    '<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Strict//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd">',
    "<!DOCTYPE html PUBLIC '-//W3C//DTD XHTML 1.0 Transitional//EN'\n"
    "  'http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd'>",
    '<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Frameset//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-frameset.dtd">',
    '<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1 plus MathML 2.0 plus SVG 1.1//EN"'
    ' "http://www.w3.org/2002/04/xhtml-math-svg/xhtml-math-svg.dtd">',
    '<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML Basic 1.0//EN" "http://www.w3.org/TR/xhtml-basic/xhtml-basic10.dtd">',
    '<!DOCTYPE html PUBLIC "-//WAPFORUM//DTD XHTML Mobile 1.2//EN" "http://www.openmobilealliance.org/tech/DTD/'
    'xhtml-mobile12.dtd" [\n<!ENTITY house "the Lantern House">\n]>',
]
ENTITY_TEXT = ("&ldquo;Caf&eacute; au lait,&rdquo; she said&nbsp;&mdash; it&rsquo;s late&hellip; &copy;&nbsp;1999, "
               "na&iuml;ve &frac12;&times;&pi; &le;&nbsp;&infin; &laquo;&euro;&raquo; &sect;&para; &bull; ")


def entity_section(doctype, extra=""):
    return ('<?xml version="1.0" encoding="utf-8"?>\n%s\n<html %s>\n<head><title>Caf&eacute;&nbsp;Night</title></head>\n'
            '<body>\n<h2 id="ch&eacute;&NotEqualTilde;" title="&ldquo;t&rdquo;&Tab;x">Chapter&nbsp;&#8212;&nbsp;one</h2>\n'
            '<p id="p&nbsp;1">%s</p>\n<p> &nbsp; </p>\n<p>&emsp;&thinsp;</p>\n'
            '<p>x&NotEqualTilde;y&fjlig;z&Afr;&Bopf; <span id="s&mdash;1">&mdash;%s&mdash;</span>&rsquo;</p>\n'
            '<p>&ZeroWidthSpace;</p>%s\n<p>%s</p>\n%s</body>\n</html>\n'
            % (doctype, XHTML, ENTITY_TEXT * 12, WORDS * 2, extra, ENTITY_TEXT * 16 + WORDS * 3,
               "".join('<p id="q%d">&laquo;%s<em>&nbsp;%s</em>&raquo;</p>\n' % (i, ENTITY_TEXT * (i % 4 + 1), WORDS)
                       for i in range(12))))


def entity_check(path):
    files = [("e%d.xhtml" % i, entity_section(doctype)) for i, doctype in enumerate(ENTITY_DOCTYPES)]
    files += [("unknown-doctype.xhtml", entity_section('<!DOCTYPE html PUBLIC "-//ACME//DTD Book 1.0//EN" "book.dtd">')),
              ("unknown-name.xhtml", entity_section(ENTITY_DOCTYPES[0], "<p>a&lanternglow;b</p>")),
              ("markup-name.xhtml", entity_section(ENTITY_DOCTYPES[0], "<p>a&AMP;b &LT;c&GT;</p>"))]
    spine = ["e%d" % i for i in range(len(files))]
    ncx = ('<?xml version="1.0" encoding="UTF-8"?><ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1">'
           '<head/><docTitle><text>Entity Check</text></docTitle><navMap>%s</navMap></ncx>'
           % "".join('<navPoint id="n%d" playOrder="%d"><navLabel><text>Part %d</text></navLabel>'
                     '<content src="%s"/></navPoint>' % (i, i + 1, i + 1, name) for i, (name, _) in enumerate(files)))
    page.write_epub(path, "Entity Check", files, spine, version="2.0", ncx=ncx)


BOOKS = [("count-check.epub", count_check), ("entity-check.epub", entity_check)]

# The suite's reflowable books that open in seconds (a fixed-layout book counts its pages, not its text).
CHECKED = ["Count Check", "Entity Check", "First Screen", "Spring Fox", "Old Lantern", "Quiet Script", "Linked Notes", "Broken Tag",
           "Declared Entities", "Heavy Neighbour", "Kept Lines", "Picture Spine", "Poem Lines",
           "Vertical Moon", "Nav Folder", "Picture Fallback", "Framed Page", "Masked Faces"]

EVENTS = "return (window.__brelmReaderDiagnostics && window.__brelmReaderDiagnostics().events) || [];"


def checked_events(h):
    return [e for e in h.in_window("reader").run(EVENTS) if e["name"] == "epub-locations-checked"]


def run_in_reader(h, script):
    """Runs `script` in the reader's page once it answers: the page a closed reader leaves may be being replaced."""
    def ran():
        try:
            h.in_window("reader").run(script)
            return True
        except WebDriverError:
            return False
    check(wait_for(ran, 30), "the reader's page runs %r" % script)


def test_the_page_count_made_off_the_page_matches_the_pages_own(h):
    run_in_reader(h, "localStorage.setItem('brelm-reader-diagnostics', '1');")
    publications = [p for p in h.invoke("main", "list_publications")["value"] if p.get("format") == "EPUB"]
    seen = 0
    try:
        for publication in publications:
            if publication["title"] not in CHECKED:
                continue
            check(h.invoke("reader", "remove_narvok_parse_cache", {"publicationId": publication["id"]})["ok"],
                  "the stored count of %s is removed" % publication["title"])
            before = len(checked_events(h))
            open_in_reader(h, publication, page.reader_ready, "EPUB page", 25)
            check(wait_for(lambda: len(checked_events(h)) > before, 60),
                  "%s is counted and checked: %r" % (publication["title"], checked_events(h)[-1:]))
            event = checked_events(h)[-1]["details"]
            print("count of %s: %s" % (publication["title"], json.dumps(event, ensure_ascii=False)))
            check(event["differing"] == [], "%s: the worker's CFIs are the page's own: %r"
                  % (publication["title"], event["differing"]))
            if publication["title"] == "Count Check":
                # Every section but the three the worker must leave (a sheet in the body, an empty CDATA section,
                # a CDATA section in the body, which the frame shows as text joined to the text around it); the
                # body-less one counts nothing but is the worker's.
                check(event["inWorker"] == event["sections"] - 3, "the worker counts its sections: %r" % event)
            if publication["title"] == "Entity Check":
                # Every section under an XHTML DOCTYPE with names the web view resolves, none of the last three.
                check(event["sections"] == len(ENTITY_DOCTYPES) + 3 and event["inWorker"] == len(ENTITY_DOCTYPES),
                      "the worker counts the sections using HTML's entities: %r" % event)
            seen += 1
            close_reader(h)
    finally:
        run_in_reader(h, "localStorage.removeItem('brelm-reader-diagnostics');")
    check(seen >= 6, "the books were checked: %d" % seen)


TESTS = [test_the_page_count_made_off_the_page_matches_the_pages_own]
