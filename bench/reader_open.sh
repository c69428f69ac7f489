#!/usr/bin/env bash
# Opening a book, end to end: on a private Xvfb display and a session bus of its own, the test build is driven
# through WebKitWebDriver by bench/reader_open.py, which writes an EPUB, MOBI, AZW3, FB2, TXT, PDF and CBZ of about
# 1 MB and 5 MB and an EPUB of about 10 MB, imports them all into one data root and, for each book, starts the app
# on a fresh copy of it and times the open command to the reader page's first content, cold (the first open after
# the start), warm (the second, from the parse and content caches) and a second book opened after the first was
# closed, beside the same first chapter as a plain page in the same reader window (and, for the PDF, pdf.js drawing
# its page 1 on a bare canvas). Medians of RUNS (default 5) with their spread, each beside its aim, and the
# machine's load. Each open also measures its first screen (bench/first_screen.py): the longest stretch the page is
# held in the 3 s after its first content and whether that screen moves or changes face in 2 s, beside their aims
# (≤ 50 ms; no shift), how many opens passed 50 ms and, for an EPUB, when its page count ended after the first
# content; the worst open's two screenshots stay in $OUT/first-screen. SCREEN_ONLY=1 makes only the cold
# opens (with FORMATS=EPUB SIZES=1,5 EXTRA= the 1 and 5 MB EPUBs alone); READER_BENCH_NEXT_SECTION=1 also measures
# the screen after a Page Down into the next section (scrolled flow; =single: Right arrows in single pages). Everything runs on the cores CPUS names (default 0,1: two cores, as the aims are set for).
# BUILD_DIR (default build-test) names the build, OUT (default $BUILD_DIR/bench-out) the folder of its logs and of
# reader-open-results.json (every open's figures);
# FORMATS (e.g. EPUB,PDF) and SIZES (e.g. 1) narrow the matrix, EXTRA (default EPUB:10; empty for none) adds books;
# READER_BENCH_VERBOSE=1 prints each step, READER_BENCH_STAGES=1 each open's stages from the page's opening trace,
# READER_BENCH_TIMELINE=1 (with SCREEN_ONLY=1) each cold open's stages and milestones in time order,
# READER_BENCH_HOST_TRACE=1 keeps each start's host trace with every command's times in $OUT/host-trace;
# READER_BENCH_DISPLAY_TRACE=1 prints the steps of an EPUB's cold first display from the page's own trace
# (bench/display_trace.py; every call and hold in reader-open-results.json), READER_BENCH_FORCE_LAYOUT=1 with it forces
# and times the layout each step leaves (which moves the figures: for finding a step that undoes a layout), and
# READER_BENCH_PROBE=0 with SCREEN_ONLY=1 opens without the first-screen probe (its figures then stay out).
# Every open is made twice in turn, once with this build and once with the build of the commit BASE_COMMIT (default
# 3f234cf, built once under $OUT: bench/base_build.sh), and the figures are printed side by side; BASE=<build folder>
# takes a build already made, BASE=none measures this build alone.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-test}
BINARY="$BUILD_DIR/host/brelm-reader"
OUT=${OUT:-$BUILD_DIR/bench-out}
[ -x "$BINARY" ] || { echo "reader open: $BINARY is missing"; exit 1; }
mkdir -p "$OUT"

source bench/desktop.sh
source bench/base_build.sh
base_binary "$OUT"
start_xvfb "$OUT/reader-open-xvfb.log" "reader open"
taskset -pc "${CPUS:-0,1}" "${pids[-1]}" >/dev/null
use_display

echo "load before the run: $(uptime)"
run=(taskset -c "${CPUS:-0,1}" /usr/bin/python3 bench/reader_open.py --binary "$BINARY" --out "$OUT"
  --runs "${RUNS:-5}" --formats "${FORMATS:-EPUB,MOBI,AZW3,FB2,TXT,PDF,CBZ}" --sizes "${SIZES:-1,5}"
  --extra "${EXTRA-EPUB:10}")
[ -n "$base_binary" ] && run+=(--base-binary "$base_binary" --base-name "${BASE:-${BASE_COMMIT:-3f234cf}}")
[ "${SCREEN_ONLY:-0}" = 1 ] && run+=(--screen-only)
run_in_session "${run[@]}"
