#!/usr/bin/env python3
# The look of both windows at 200% scale: the same roads as the look suite (screenshots light and dark, every
# colour a token, the long comic footer) with GTK drawing at twice the device pixels.
import os
import sys

os.environ["GDK_SCALE"] = "2"
os.environ["GDK_DPI_SCALE"] = "1"

import look_e2e  # noqa: E402 - the scale must be set before the suite starts the app

if __name__ == "__main__":
    look_e2e.SHOT_PREFIX = "screenshot-look-200-"
    sys.exit(look_e2e.run_picked_book_suite(look_e2e.TESTS, "brelm-look-200-e2e-", "look-200-driver.log",
                                            look_e2e.BOOKS))
