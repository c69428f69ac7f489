#!/usr/bin/env bash
# The web processes' ceilings at the process, in the test build on a private Xvfb display: how far past the memory
# ceiling a reader page that grows about 200 MB a second gets before WebKit ends it, and how long that took (RUNS
# runs, default 3), printed beside the ceiling and the aim of 2 GB resident; then what the ceiling's short memory
# poll costs idle pages: two copies of the app side by side, one with WebKit's default poll (30 s), one with ours,
# each with its library showing and its reader page waiting, and the processor time their web processes spent over
# IDLE seconds (default 60). BUILD_DIR (default build-test) names the build. The driver is bench/page_ceiling.py.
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
