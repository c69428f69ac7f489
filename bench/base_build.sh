# Sourced by bench/reader_open.sh: the build of an earlier commit that the bench measures beside this one, in the
# same run, so that both meet the same load. BASE (a build folder) names one already made; BASE=none measures this
# build alone; else the commit BASE_COMMIT is exported into the bench's scratch folder and built once there (the
# test seams on, no tests: the bench needs only the executable), and kept for the next run.

# base_binary <scratch folder>: sets `base_binary` to the earlier build's executable, or to "" for none.
base_binary() {
  base_binary=""
  [ "${BASE-}" = none ] && return
  if [ -n "${BASE-}" ]; then
    base_binary="$BASE/host/brelm-reader"
    [ -x "$base_binary" ] || { echo "reader open: $base_binary is missing"; exit 1; }
    return
  fi
  local commit=${BASE_COMMIT:-3f234cf}
  local tree
  mkdir -p "$1" && tree="$(cd "$1" && pwd)/base-$commit"
  base_binary="$tree/build/host/brelm-reader"
  [ -x "$base_binary" ] && return
  echo "reader open: building $commit in $tree (once; BASE=<build folder> or BASE=none skips it)"
  rm -rf "$tree" && mkdir -p "$tree/src"
  # An exported tree, not a worktree of the repository: nothing of it stays registered in the checkout.
  git archive "$commit" | tar -x -C "$tree/src"
  # The commit's own npm packages: this checkout's when its lock file is the same, else installed for it.
  if cmp -s package-lock.json "$tree/src/package-lock.json" && [ -d node_modules ]; then
    cp -a node_modules "$tree/src/"
    [ -d tests/e2e/node_modules ] && cp -a tests/e2e/node_modules "$tree/src/tests/e2e/"
  fi
  (cd "$tree/src" && bash scripts/install-deps >/dev/null && npm run --silent build &&
    WEB_BUILD=0 BUILD_DIR="$tree/build" scripts/build -DBRELM_BUILD_TESTS=OFF -DBRELM_TEST_SEAMS=ON \
      -DBRELM_DEBUG_INFO=OFF -DBRELM_WEB_BROTLI_QUALITY=9 >"$tree/build.log" 2>&1) ||
    { echo "reader open: the build of $commit failed (see $tree/build.log)"; exit 1; }
}
