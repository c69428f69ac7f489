#!/usr/bin/env python3
# End-to-end tests of the reader window's page loaded ahead of need: before any open, the waiting page has loaded
# the code of the three formats in the library (the engine's, the EPUB page's with epub.js, the PDF page's with
# pdf.js) and not the comic page's; three books of those formats are opened, closed and opened again, each showing
# its first content, all in the one web process the host started for the reader page after the
# library window painted; then that page's process killed while it waits with no book (twice, the second start
# waiting out the back-off), and a book opened after it still shows its first content. WebDriver's session ends
# with a process it drives, so the last test watches the host's trace (the page marks each first content there).
import os
import signal
import sys
import time

from app_e2e import import_picked_books, visible
from pdf_e2e import pdf_file
from reader_e2e import fb2_book, write_bytes
from reader_process_e2e import epub, host_pid, run_traced_book_suite, small_chapter, trace_lines, web_processes
from shell_e2e import check, wait_for

FIRST_CONTENT = "page reader first content"

# The script and style files of each format's code, as the web build names its chunks (epub.js comes as "src",
# after its entry file). The web build's loader adds a "modulepreload" or "stylesheet" link for each file a dynamic
# import brings in, so the page's links tell which code it has loaded.
FORMAT_CHUNKS = {
    "EPUB": ("EbookReaderPage-", "src-"),
    "FB2": ("NarvokReaderPage-", "engineRuntime-", "parser-runtime-"),
    "PDF": ("PdfReaderPage-", "pdfRuntime-", "pdf.worker"),
}
LOADED_FILES = ("return [...document.querySelectorAll('link[href]')].map(l => l.href)"
                ".concat(performance.getEntriesByType('resource').map(e => e.name)).map(n => n.split('/').pop());")


def format_chunks_loaded(h):
    """The files of each format's code the reader page has loaded, by format."""
    files = h.in_window("reader").run(LOADED_FILES)
    found = {f: [name for name in files if name.startswith(FORMAT_CHUNKS[f])] for f in FORMAT_CHUNKS}
    return {f: names for f, names in found.items() if names}


def check_waiting_page_holds_the_code_of_the_library_formats(h):
    """With EPUB, FB2 and PDF in the library, the waiting page loads the code of all three ahead (their opens would
    pay too much for it), and not the comic page, whose open does not."""
    # The suite imports through the command, past the library page's listing: it notes the library's formats in the
    # shared storage as that listing does, and the waiting page hears of them through the storage event. The library
    # page lists the three books first: a listing of its own made while the imports went on would otherwise note
    # the formats of fewer books after the test did (seen on a busy machine: the PDF page was then never warmed).
    check(h.invoke("main", "e2e_broadcast", {"event": "reader-sync-changed", "payload": None})["ok"], "broadcast")
    check(wait_for(lambda: h.in_window("main").run("return document.querySelectorAll('.book-card').length;") == 3,
                   10), "the library page lists the three books")
    h.in_window("main").run("localStorage.setItem('brelm-reader:library-formats', JSON.stringify(arguments[0]));",
                            sorted(publications(h)))
    reader = h.in_window("reader")
    check(wait_for(lambda: set(format_chunks_loaded(h)) == {"FB2", "EPUB", "PDF"}, 30),
          "the waiting page loads the engine's, the EPUB page's and the PDF page's code: %r" % reader.run(LOADED_FILES))
    check(not any(name.startswith("ComicReaderPage-") for name in reader.run(LOADED_FILES)),
          "the waiting page holds no comic code: %r" % reader.run(LOADED_FILES))


# What each format's page shows once its first content is on screen.
SHOWN = {
    "EPUB": "return [...document.querySelectorAll('iframe')].some(f => { try {"
            " return f.contentDocument.body.innerText.includes('Light paragraph 3'); } catch (e) { return false; } });",
    "FB2": "return document.querySelectorAll('[data-narvok-line-index]').length > 0;",
    "PDF": "return document.querySelectorAll('canvas[aria-label^=\"PDF page\"]').length > 0;",
}


def publications(h):
    listed = h.invoke("main", "list_publications")
    check(listed["ok"], "list_publications answers: %r" % listed)
    return {p["format"]: p for p in listed["value"]}


def first_content_shown(h, book):
    return h.in_window("reader").run(
        "const stage = document.querySelector('.reader-content-stage');"
        " return !!stage && stage.dataset.publicationId === arguments[0] && stage.dataset.ready === 'true'"
        " && !document.querySelector('.reader-opening');", book["id"]) and h.in_window("reader").run(SHOWN[book["format"]])


def open_and_check(h, book):
    marks = len(trace_lines(FIRST_CONTENT))
    started = time.time()
    check(h.invoke("main", "open_reader_window", {"publicationId": book["id"]})["ok"], "open %s" % book["title"])
    check(wait_for(lambda: len(trace_lines(FIRST_CONTENT)) > marks, 30),
          "%s reports its first content: %r" % (book["title"], trace_lines("page reader")[-3:]))
    took = time.time() - started
    # A hidden page reports its first content without waiting for frames, so a small book may be ready before its
    # window, which shows once the opening screen is drawn (or its short fallback passed), is on screen.
    check(wait_for(lambda: visible(h, "reader") is True, 10), "the reader window shows %s" % book["title"])
    check(wait_for(lambda: first_content_shown(h, book), 10), "%s shows its first content: %r" % (
        book["title"], h.in_window("reader").run("return document.body.innerText.slice(0, 200);")))
    return took


def decisions():
    return [line for _, line in trace_lines("page reader kept") + trace_lines("page reader replaced")]


def close(h):
    """Closes the reader; answers the host's decision on its page (kept, or replaced once it grew heavy)."""
    before = len(decisions())
    check(h.invoke("main", "plugin:window|close", {"label": "reader"})["ok"], "close the reader")
    check(wait_for(lambda: visible(h, "reader") is False, 10), "the reader is hidden")
    check(wait_for(lambda: len(decisions()) > before, 10), "the host decides on the page: %r" % decisions())
    return sorted(decisions(), key=lambda line: float(line.split(" ", 1)[0]))[-1]


def test_three_formats_open_close_and_open_again_in_the_page_loaded_ahead(h):
    books = import_picked_books(h, 3)
    check(len(books) == 3, "the three books are imported: %r" % books)
    host = host_pid(h)
    check(wait_for(lambda: len(web_processes(host)) == 2, 20), "the reader page is loaded ahead of need")
    painted = trace_lines("page main library painted")
    preloaded = trace_lines("page reader preloaded")
    check(painted and preloaded and preloaded[0][0] >= painted[0][0],
          "the reader page started after the library painted: %r %r" % (painted, preloaded))
    loaded_ahead = web_processes(host)[1]
    by_format = publications(h)
    check_waiting_page_holds_the_code_of_the_library_formats(h)
    for round_ in ("first", "again"):
        for format_ in ("EPUB", "FB2", "PDF"):
            took = open_and_check(h, by_format[format_])
            if round_ == "first" and format_ == "EPUB":
                check(web_processes(host)[1] == loaded_ahead, "the first book opened in the page loaded ahead")
            decision = close(h)
            print("   %s %s: first content %.2f s after the open command; %s" % (format_, round_, took, decision))
            # A page is replaced only once it grew past the bound; the next open then finds the fresh page.
            check(" kept " in decision or " replaced (" in decision, "a decision on the page: %r" % decision)
    check(len(web_processes(host)) == 2, "the library page and one reader page run: %r" % web_processes(host))


def test_a_killed_waiting_page_is_started_again_and_the_next_open_finds_it(h):
    host = host_pid(h)
    book = publications(h)["FB2"]
    library, reader = web_processes(host)
    marks = len(trace_lines(FIRST_CONTENT))
    # The session ends with the killed process, so the library page itself opens the book a while later.
    h.in_window("main").run("setTimeout(() => window.__BRELM_HOST__.invoke('open_reader_window',"
                            " {publicationId: arguments[0]}).catch(() => undefined), 9000);", book["id"])
    for kill in range(2):
        ended = len(trace_lines("page reader process ended"))
        committed = len(trace_lines("page reader committed"))
        os.kill(reader, signal.SIGKILL)
        check(wait_for(lambda: len(trace_lines("page reader process ended")) > ended, 10), "the host saw the end")
        check(wait_for(lambda: len(trace_lines("page reader committed")) > committed, 20),
              "the waiting page is started again: %r" % trace_lines("page reader")[-3:])
        check(wait_for(lambda: len(web_processes(host)) == 2 and reader not in web_processes(host), 10),
              "a new web process took the page: %r" % web_processes(host))
        wait = trace_lines("page reader committed")[-1][0] - trace_lines("page reader process ended")[-1][0]
        print("   start %d after the kill: %.0f ms" % (kill + 1, wait))
        if kill == 1:
            check(wait >= 1000, "a page that dies again waits out the back-off first: %.0f ms" % wait)
        reader = web_processes(host)[1]
    check(web_processes(host)[0] == library, "the library page's process is untouched")
    check(wait_for(lambda: len(trace_lines(FIRST_CONTENT)) > marks, 40),
          "the book opened after the kills shows its first content: %r" % trace_lines("page reader")[-4:])
    check(reader in web_processes(host), "in the page started after the kill")


TESTS = [test_three_formats_open_close_and_open_again_in_the_page_loaded_ahead,
         test_a_killed_waiting_page_is_started_again_and_the_next_open_finds_it]


def main():
    books = [("light.epub", write_bytes(lambda: epub("Light", small_chapter()))),
             ("story.fb2", write_bytes(lambda: fb2_book("Story"))),
             ("pages.pdf", write_bytes(lambda: pdf_file(3, "Pages")))]
    return run_traced_book_suite(TESTS, "brelm-preload-e2e-", "reader-preload-driver.log", books)


if __name__ == "__main__":
    sys.exit(main())
