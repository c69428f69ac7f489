#!/usr/bin/env bash
# The library page with 10,000 and 100,000 books, end to end: on a private Xvfb display, with empty HOME and XDG
# folders and a data root seeded by bench_seed_library, the test build is driven through WebKitWebDriver and
# bench/library_page.py prints the listing, parsing and first-paint times (from the listing call and from the page's
# start), the library page's web process's resident peak (after its whole listing, with the window's reloads and
# the scrolling, and with one more listing of the bench's own) and the frame rate while the grid scrolls.
# BUILD_DIR (default build-test; built with -DBRELM_BUILD_BENCH=ON) names the build; RUNS (default 3) the runs per
# count, COUNTS (default 10000,100000) the library sizes, MODES (default composited,uncomposited) the web view's
# compositing as the app sets it up and with it turned off (under Xvfb the compositor draws with software GL).
# WARM_UP=0 measures the library's very first start instead of its second. AT_BOUNDS=1 seeds every title, author and
# file name as long as a record may hold, and prints the host's peak resident size beside the page's. The host's
# peaks are printed beside the ceiling of its listings' memory, which holds whatever the library: run COUNTS with a
# small library and large ones (e.g. COUNTS=10000,250000,500000) to see the host's peak stay put.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-test}
BINARY="$BUILD_DIR/host/brelm-reader"
SEED="$BUILD_DIR/bench/bench_seed_library"
OUT="$BUILD_DIR/bench-out"
[ -x "$BINARY" ] || { echo "library page: $BINARY is missing"; exit 1; }
[ -x "$SEED" ] || { echo "library page: $SEED is missing (configure with -DBRELM_BUILD_BENCH=ON)"; exit 1; }
mkdir -p "$OUT"

source bench/desktop.sh
start_xvfb "$OUT/xvfb.log" "library page"
use_display

echo "load before the run: $(uptime)"
run=(/usr/bin/python3 bench/library_page.py --binary "$BINARY" --seed "$SEED" --out "$OUT" --runs "${RUNS:-3}"
  --counts "${COUNTS:-10000,100000}" --modes "${MODES:-composited,uncomposited}" --warm-up "${WARM_UP:-1}"
  --at-bounds "${AT_BOUNDS:-0}")
run_in_session "${run[@]}"
