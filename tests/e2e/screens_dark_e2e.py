#!/usr/bin/env python3
# The dark application theme in each of the three languages, chosen once on the settings page as a reader does: every
# page and dialog of the library window at both its sizes (signed in, with the sync detail and its conflicts), the
# dialogs an import asks (a removed book's history, the same-name ones), and the FB2 and comic pages at the reader's
# narrow size with their drawers and note editor, each checked over its layout (screen_check.py) and kept as a
# screenshot. The add-books dialog and the reader window, whose dark looks are mended apart, have a test of their own
# that also asks their grounds to be dark.
import sys

from screen_library_steps import library_screens
from screen_reader_steps import close_reader, open_reader, reader_screens
from screen_steps import (DARK_ELSEWHERE, DARK_GROUNDS, LANGUAGES, READER_SIZES, choose_language,
                          choose_theme, history_dialog, publications, remove_txt_signed_in, run_screens,
                          same_name_dialogs, test_every_screen_passed_its_check, test_import_and_prepare,
                          test_remove_a_read_book_signed_out, test_sign_in)
from shell_e2e import check


def dark(tag):
    return tag + "-dark"


def test_choose_the_dark_theme(h):
    choose_theme(h, "深色", "dark")


def test_dark_history_dialog_in_each_language(h):
    for language, name, tag in LANGUAGES:
        choose_language(h, language, name)
        history_dialog(h, dark(tag))


def test_dark_pages_and_dialogs_in_each_language(h):
    """Every page and dialog of the library window, and the engine and comic pages with their drawers and note
    editor."""
    by_format = publications(h)
    for language, name, tag in LANGUAGES:
        choose_language(h, language, name)
        library_screens(h, dark(tag), True, dark=True)
        for fmt in ("FB2", "DIR"):
            open_reader(h, by_format[fmt], fmt)
            reader_screens(h, fmt, dark(tag), DARK_ELSEWHERE, READER_SIZES[-1:])
        close_reader(h)


def test_dark_same_name_dialogs_in_each_language(h):
    remove_txt_signed_in(h)
    for language, name, tag in LANGUAGES:
        choose_language(h, language, name)
        same_name_dialogs(h, dark(tag))


def test_dark_add_books_and_reader_window_passed_their_check(h):
    """The add-books dialog and the reader window's chrome in the dark theme: the check finds nothing and their
    grounds are dark."""
    check(not DARK_ELSEWHERE, "%d dark screens show faults: %s" % (len(DARK_ELSEWHERE), "; ".join(
        "%s: %s" % (name, faults[0]) for name, faults in DARK_ELSEWHERE[:12])))
    light = {screen: {css: value for css, value in grounds.items() if value is not None and value > 0.35}
             for screen, grounds in DARK_GROUNDS.items()}
    check(DARK_GROUNDS and not any(light.values()), "grounds left light in the dark theme: %r (all: %r)"
          % ({k: v for k, v in light.items() if v}, DARK_GROUNDS))


TESTS = [test_import_and_prepare, test_remove_a_read_book_signed_out, test_choose_the_dark_theme,
         test_dark_history_dialog_in_each_language, test_sign_in, test_dark_pages_and_dialogs_in_each_language,
         test_dark_same_name_dialogs_in_each_language, test_every_screen_passed_its_check,
         test_dark_add_books_and_reader_window_passed_their_check]


if __name__ == "__main__":
    sys.exit(run_screens(TESTS, "screens-dark"))
