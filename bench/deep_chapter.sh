#!/usr/bin/env bash
# The deep chapter's silences one page at a time (bench/deep_chapter.py), on a private Xvfb display with openbox
# (real keys need the focus) and a session bus of its own. BUILD_DIR (default build-test) names the test build, OUT
# (default $BUILD_DIR/bench-out) the folder of its log; RUNS (default 2) rounds; it runs on the two cores CPUS names
# (default 0,1).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-test}
BINARY="$BUILD_DIR/host/brelm-reader"
OUT=${OUT:-$BUILD_DIR/bench-out}
[ -x "$BINARY" ] || { echo "deep chapter: $BINARY is missing"; exit 1; }
mkdir -p "$OUT"

source bench/desktop.sh
start_xvfb "$OUT/deep-chapter-xvfb.log" "deep chapter"
taskset -pc "${CPUS:-0,1}" "${pids[-1]}" >/dev/null
use_display
if command -v openbox >/dev/null; then
  taskset -c "${CPUS:-0,1}" openbox >"$OUT/deep-chapter-openbox.log" 2>&1 &
  pids+=($!)
fi

run=(taskset -c "${CPUS:-0,1}" /usr/bin/python3 bench/deep_chapter.py --binary "$BINARY" --out "$OUT")
run_in_session "${run[@]}"
