#!/usr/bin/env python3
# The library window's pages and dialogs as a person sees them, in the three interface languages at the window
# sizes people use: signed out, then signed in against the loopback reader-account server, and the dialogs an
# import asks (the history of a book removed before any sign-in, and the same-name dialogs). Each screen is checked
# over its computed layout (screen_check.py) and kept as a screenshot per screen, language and size; the check
# itself is first shown to find one of each fault it looks for.
import sys

from screen_check import SCREEN_CHECK
from screen_library_steps import library_screens
from screen_steps import (LANGUAGES, choose_language, history_dialog, remove_txt_signed_in, run_screens,
                          same_name_dialogs, test_every_screen_passed_its_check, test_import_and_prepare,
                          test_remove_a_read_book_signed_out, test_sign_in)
from shell_e2e import check


PLANTED = """
const PIXEL = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQ'
  + 'AAAABJRU5ErkJggg==';
const box = document.body.appendChild(document.createElement('div'));
box.className = 'planted';
box.innerHTML = '<div class="planted-hidden" hidden style="display:flex !important">shown anyway</div>'
  + '<div class="planted-narrow" style="width:40px;overflow:hidden;white-space:nowrap">a sentence far too long</div>'
  + '<button class="planted-blank" aria-label="upload" style="width:30px;height:20px"></button>'
  + '<p class="planted-faint" style="color:#f3f3f3;background:#ffffff">faint words</p>'
  + '<input class="planted-hint" style="width:60px" placeholder="a hint far longer than its field">'
  + '<select class="planted-choice" style="width:60px"><option>a choice far longer than its select</option></select>'
  + '<section role="dialog" class="planted-dialog"><ul><li>a bullet</li></ul></section>'
  + '<div style="width:40px;height:56px">'
  + '<img class="planted-cover" src="' + PIXEL + '" style="width:300px;height:450px"></div>'
  + '<img class="planted-huge" src="' + PIXEL + '" style="width:600px;height:' + (innerHeight + 100) + 'px">'
  + '<textarea class="planted-field" style="all:revert"></textarea>'
  + '<fieldset class="planted-fieldset"><legend>colour</legend><label><input type="radio"> red</label></fieldset>';
box.style.cssText = 'position:fixed;left:10px;top:10px;z-index:99;background:#fff';
"""


def test_the_check_sees_planted_faults(h):
    main = h.in_window("main")
    main.run(PLANTED)
    try:
        faults = "\n".join(main.run(SCREEN_CHECK))
    finally:
        main.run("document.querySelector('.planted').remove();")
    for kind, where in (("hidden yet displayed", "planted-hidden"), ("text wider than its box", "planted-narrow"),
                        ("control without a visible label or icon", "planted-blank"),
                        ("text hardly seen", "planted-faint"), ("hint cut by its field", "planted-hint"),
                        ("choice cut by its select", "planted-choice"),
                        ("dialog part in the user agent's styles", "planted-dialog"),
                        ("picture larger than its box", "planted-cover"),
                        ("picture larger than the window", "planted-huge"),
                        ("form control in the user agent's styles", "planted-field"),
                        ("form control in the user agent's styles", "planted-fieldset")):
        check(any(kind in line and where in line for line in faults.splitlines()),
              "the check reports %s (%s):\n%s" % (kind, where, faults))



def test_signed_out_library_in_each_language(h):
    for language, name, tag in LANGUAGES:
        choose_language(h, language, name)
        library_screens(h, tag, False)


def test_history_dialog_in_each_language(h):
    for language, name, tag in LANGUAGES:
        choose_language(h, language, name)
        history_dialog(h, tag)


def test_signed_in_library_and_pages_in_each_language(h):
    for language, name, tag in LANGUAGES:
        choose_language(h, language, name)
        library_screens(h, tag, True)


def test_same_name_dialogs_in_each_language(h):
    remove_txt_signed_in(h)
    for language, name, tag in LANGUAGES:
        choose_language(h, language, name)
        same_name_dialogs(h, tag)


TESTS = [test_the_check_sees_planted_faults, test_import_and_prepare, test_remove_a_read_book_signed_out,
         test_signed_out_library_in_each_language, test_history_dialog_in_each_language, test_sign_in,
         test_signed_in_library_and_pages_in_each_language, test_same_name_dialogs_in_each_language,
         test_every_screen_passed_its_check]


if __name__ == "__main__":
    sys.exit(run_screens(TESTS, "screens-library"))
