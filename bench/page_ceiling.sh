#!/usr/bin/env bash
# The reader page's memory ceiling at its process, in the test build on a private Xvfb display: how far past the
# ceiling a reader page gets before the host's memory watch ends it, and how long after crossing it, for a page
# that grows in one script task and one that grows in slices at RATE MB a second (default 1,400), RUNS runs each
# (default 3), printed beside the ceiling and the aim of 2 GB resident. What the watch costs an idle app is
# bench/idle_cpu.sh. BUILD_DIR (default build-test) names the build. The driver is bench/page_ceiling.py.
set -euo pipefail
cd "$(dirname "$0")/.."
BINARY="${BUILD_DIR:-build-test}/host/brelm-reader"
[ -x "$BINARY" ] || { echo "page ceiling: $BINARY is missing (a test build, -DBRELM_TEST_SEAMS=ON)"; exit 1; }
root=$(mktemp -d /tmp/brelm-ceiling-XXXXXX)
source bench/desktop.sh
cleanup_folders+=("$root")
start_xvfb "$root/xvfb.log" "page ceiling"
use_display
BINARY="$BINARY" ROOT="$root" run_in_session /usr/bin/python3 bench/page_ceiling.py
