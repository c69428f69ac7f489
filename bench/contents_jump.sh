#!/usr/bin/env bash
# A jump into an EPUB section of a hundred contents entries, one page at a time beside continuous scroll
# (bench/contents_jump.py), on a private Xvfb display with openbox (real keys need the focus) and a session bus of
# its own. BUILD_DIR (default build-test) names the test build, OUT (default $BUILD_DIR/bench-out) the folder of
# its log; RUNS (default 3) rounds; it runs on the two cores CPUS names (default 0,1).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/desktop.sh
run_keyed_bench "contents jump" bench/contents_jump.py contents-jump
