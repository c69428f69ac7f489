#!/usr/bin/env python3
# The reader window as a person sees it, in the three interface languages: each book page (EPUB, FB2, TXT, PDF,
# comic) at the reader's sizes with its drawers and note editor, the compact window with its tools and book
# picker, and the window's chrome going dark with a dark page. Each screen is checked over its computed layout
# (screen_check.py) and kept as a screenshot. No account is needed: the reader's screens are the same signed out.
import sys
import time

from screen_reader_steps import FRAME_LIGHTNESS, close_reader, open_reader, reader_screens
from screen_steps import (LANGUAGES, choose_language, look, publications, run_screens,
                          test_every_screen_passed_its_check, test_import_and_prepare)
from shell_e2e import check


def test_reader_screens_in_each_language(h):
    by_format = publications(h)
    for language, name, tag in LANGUAGES:
        choose_language(h, language, name)
        for fmt in ("EPUB", "FB2", "TXT", "PDF", "DIR"):
            open_reader(h, by_format[fmt], fmt)
            reader_screens(h, fmt, tag)
        # Night: the window's chrome in the dark theme along with the page.
        h.in_window("reader").run("document.querySelector('.theme-swatch[data-theme=\"dark\"]').click();")
        look(h, "reader", "reader-dir-dark-%s" % tag)
        frame = h.in_window("reader").run(FRAME_LIGHTNESS)
        check(all(v < 0.3 for v in frame.values()), "the title bar and tabs go dark with the page: %r" % frame)
        h.in_window("reader").run("document.querySelector('.theme-swatch[data-theme=\"paper\"], .theme-swatch')"
                                  ".click();")
        close_reader(h)


TESTS = [test_import_and_prepare, test_reader_screens_in_each_language, test_every_screen_passed_its_check]


if __name__ == "__main__":
    sys.exit(run_screens(TESTS, "screens-reader", account=False))
