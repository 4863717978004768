# Sourced by the benchmark scripts. build_revision REV builds the program of
# git revision REV in a scratch work tree, build-bench/<short hash>, and sets
# revision_name (its short hash) and revision_program (the program's path).
build_revision() {
  revision_name=$(git rev-parse --short "$1")
  local tree=build-bench/$revision_name
  [[ -d $tree ]] || git worktree add --detach "$tree" "$revision_name" >/dev/null
  cmake -S "$tree" -B "$tree/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTREVASK_BUILD_TESTS=OFF >/dev/null
  cmake --build "$tree/build" --parallel "$(nproc)" --target trevask >/dev/null
  revision_program=$PWD/$tree/build/trevask
}
