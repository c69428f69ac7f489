#!/usr/bin/env bash
# The deep chapter's silences one page at a time (bench/deep_chapter.py), on a private Xvfb display with openbox
# (real keys need the focus) and a session bus of its own. BUILD_DIR (default build-test) names the test build, OUT
# (default $BUILD_DIR/bench-out) the folder of its log; RUNS (default 2) rounds (0: the steps at the chapter's end
# alone), REOPENS (default 2) opens at the chapter's end; BASE=<build folder> starts that build in turn with this one
# PAIRS (default 2) times; it runs on the two cores CPUS names (default 0,1).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/desktop.sh
extra=()
[ -n "${BASE-}" ] && extra=(--base-binary "$BASE/host/brelm-reader")
run_keyed_bench "deep chapter" bench/deep_chapter.py deep-chapter "${extra[@]}"
