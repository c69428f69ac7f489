#!/usr/bin/env python3
# The dark application theme in each of the three interface languages: every page and dialog of the library window
# (signed in, with the sync detail and its conflicts), the dialogs an import asks (the history of a book removed
# before any sign-in, and the same-name dialogs), and the FB2 and comic pages with their drawers and note editor.
# The theme is chosen once on the settings page, as a reader does, and kept through every language. Each screen is
# checked over its computed layout (screen_check.py) and kept as a screenshot; the add-books dialog and the reader
# window, whose dark looks are mended apart, are reported by a test of their own with the lightness of their grounds.
import sys

from screen_library_steps import library_screens
from screen_reader_steps import close_reader, open_reader, reader_screens
from screen_steps import (DARK_ELSEWHERE, DARK_GROUNDS, LANGUAGES, LIBRARY_SIZES, READER_SIZES, choose_language,
                          choose_theme, history_dialog, publications, remove_txt_signed_in, run_screens,
                          same_name_dialogs, test_every_screen_passed_its_check, test_import_and_prepare,
                          test_remove_a_read_book_signed_out, test_sign_in)
from shell_e2e import check

# The library window's sizes for each language: both for the first, the main one for the others, so the suite keeps
# within what one lane of CI bears.
DARK_SIZES = {"zh-hans": LIBRARY_SIZES, "zh-hant": LIBRARY_SIZES[:1], "en": LIBRARY_SIZES[:1]}


def dark(tag):
    return tag + "-dark"


def test_choose_the_dark_theme(h):
    choose_theme(h, "深色", "dark")


def test_dark_history_dialog_in_each_language(h):
    for language, name, tag in LANGUAGES:
        choose_language(h, language, name)
        history_dialog(h, dark(tag), DARK_SIZES[tag])


def test_dark_pages_and_dialogs_in_each_language(h):
    """Every page and dialog of the library window, and the engine and comic pages with their drawers and note
    editor."""
    by_format = publications(h)
    for language, name, tag in LANGUAGES:
        choose_language(h, language, name)
        library_screens(h, dark(tag), True, dark=True, sizes=DARK_SIZES[tag])
        for fmt in ("FB2", "DIR"):
            open_reader(h, by_format[fmt], fmt)
            reader_screens(h, fmt, dark(tag), DARK_ELSEWHERE, READER_SIZES[-1:])
        close_reader(h)


def test_dark_same_name_dialogs_in_each_language(h):
    remove_txt_signed_in(h)
    for language, name, tag in LANGUAGES:
        choose_language(h, language, name)
        same_name_dialogs(h, dark(tag), DARK_SIZES[tag])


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
