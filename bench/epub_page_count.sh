#!/usr/bin/env bash
# An EPUB's page count after its first content, end to end (bench/epub_page_count.py): the reader-open bench's
# generated EPUBs of about 1 MB and 5 MB, a first open and a reopen each, beside the aims, on a private Xvfb display
# and a session bus of its own. BUILD_DIR (default build-test) names the test build, OUT (default
# $BUILD_DIR/bench-out) the folder of its log; RUNS (default 3), SIZES (e.g. 1) narrow it; it runs on the two cores
# CPUS names (default 0,1), as the aims are set for.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-test}
BINARY="$BUILD_DIR/host/brelm-reader"
OUT=${OUT:-$BUILD_DIR/bench-out}
[ -x "$BINARY" ] || { echo "epub page count: $BINARY is missing"; exit 1; }
mkdir -p "$OUT"

source bench/desktop.sh
start_xvfb "$OUT/epub-page-count-xvfb.log" "epub page count"
taskset -pc "${CPUS:-0,1}" "${pids[-1]}" >/dev/null
use_display

run=(taskset -c "${CPUS:-0,1}" /usr/bin/python3 bench/epub_page_count.py --binary "$BINARY" --out "$OUT"
  --runs "${RUNS:-3}" --sizes "${SIZES:-1,5}")
run_in_session "${run[@]}"
