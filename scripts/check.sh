#!/usr/bin/env bash
# The checks beyond the tests. Each builds what it needs in a folder of its
# own, so it works from a fresh clone and whatever ran before it:
#   bash scripts/check.sh [STAGE ...]        (default: every stage, in order)
#   format        clang-format would change nothing
#   layers        each folder includes only the layers below it
#   asan          asan-build, then asan-tests
#   asan-build    the tests built with AddressSanitizer and
#                 UndefinedBehaviorSanitizer, into build-asan/
#   asan-tests    every test run in that build
#   fuzz          each fuzzer FUZZ_RUNS runs (200000) from its seed corpus; a
#                 crash, a leak or a timeout fails
#   tidy          tidy-linux, then tidy-windows
#   tidy-linux    clang-tidy on the Linux code, through build-asan/'s compile
#                 database (configured, with the headers it makes, not built)
#   tidy-windows  clang-tidy on the Windows layer against mingw-w64's headers
#   cppcheck      cppcheck on the program's own code
# The exit status is that of the checks: non-zero as soon as one finds anything.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
fuzz_runs=${FUZZ_RUNS:-200000}
stages=("$@")
((${#stages[@]} > 0)) || stages=(format layers asan fuzz tidy cppcheck)

# Only what the stages asked for need be installed: the static checks and the
# fuzzers need none of the program's libraries.
groups=(checks)
for stage in "${stages[@]}"; do
  case $stage in asan* | tidy*) groups=(tests checks) ;; esac
done
if [[ ${groups[*]} == checks ]]; then
  [[ -z $(bash scripts/install-deps.sh --missing checks) ]] || bash scripts/install-deps.sh checks
else
  bash scripts/install-deps.sh "${groups[@]}"
fi

# The program's own sources: no tests, fuzzers or benchmarks.
program_sources() { git ls-files '*.cpp' | grep -Ev '^(tests|fuzz|benchmarks)/'; }

# The sanitizer build's folder; its compile database also serves clang-tidy.
# The benchmarks are left out: they time the plain build.
configure_asan() {
  cmake -S . -B build-asan -U 'TREVASK_*' -DCMAKE_BUILD_TYPE=Debug -DTREVASK_SANITIZE=ON \
    -DTREVASK_WARNINGS_AS_ERRORS=ON -DTREVASK_BUILD_BENCHMARKS=OFF \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
}

# clang-tidy over the files named on standard input; it counts the warnings
# it suppressed in headers on standard error, and only the findings matter.
tidy() {
  xargs -P "$jobs" -n 1 clang-tidy --quiet "$@" 2>&1 | sed -e '/warnings\? generated\.$/d'
}

check_format() {
  echo "== clang-format"
  git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
}

# The layers, bottom up: interfaces/ includes nothing of the project; the
# rules (cli/, naming/, capture/, encode/) include only the interfaces; a
# back-end (platform/<name>/) includes the interfaces and the pixel formats,
# and a Linux one may use the helpers Linux back-ends share: the POSIX ones,
# the session bus client (platform/dbus/), and the connection to a Wayland
# compositor and the list of its outputs (platform/wayland/wayland_connection.h
# and wayland_outputs.h); app/ puts them all together.
check_layers() {
  echo "== layers"
  local wrong
  wrong=$(git grep -n -E '^#include "[^"]+"' -- interfaces cli naming capture encode platform |
    awk -F: '{
      file = $1
      match($0, /#include "[^"]+"/)
      included = substr($0, RSTART + 10, RLENGTH - 11)
      if (included !~ /\//) next  # made in the build tree, not a file of the project
      split(file, f, "/"); split(included, i, "/")
      from = f[1] == "platform" ? f[1] "/" f[2] : f[1]
      to = i[1] == "platform" ? i[1] "/" i[2] : i[1]
      shared = to == "platform/posix" || to == "platform/dbus" ||
        included == "platform/wayland/wayland_connection.h" ||
        included == "platform/wayland/wayland_outputs.h"
      allowed = from == to || to == "interfaces" ||
        (from ~ /^platform\// && (included == "capture/pixel_format.h" ||
                                  (shared && from != "platform/win32")))
      if (!allowed) print "  " file " includes " included
    }')
  if [[ -n $wrong ]]; then
    echo "includes that run up or across the layers:" >&2
    echo "$wrong" >&2
    return 1
  fi
}

check_asan_build() {
  echo "== build with AddressSanitizer and UndefinedBehaviorSanitizer"
  configure_asan
  cmake --build build-asan --parallel "$jobs" >/dev/null
}

check_asan_tests() {
  echo "== tests with AddressSanitizer and UndefinedBehaviorSanitizer"
  ctest --test-dir build-asan --output-on-failure --parallel "$jobs"
}

check_asan() {
  check_asan_build
  check_asan_tests
}

check_fuzz() {
  echo "== fuzzers, $fuzz_runs runs each"
  CXX=clang++ cmake -S fuzz -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build-fuzz --parallel "$jobs" >/dev/null
  local source fuzzer scratch log status
  for source in fuzz/*_fuzzer.cpp; do
    fuzzer=$(basename "$source" .cpp)
    # New inputs go to a scratch copy; the corpus in the repository stays as it is.
    scratch=$(mktemp -d)
    cp "fuzz/corpus/${fuzzer%_fuzzer}"/* "$scratch"/
    log=build-fuzz/$fuzzer.log
    status=0
    build-fuzz/"$fuzzer" -runs="$fuzz_runs" -timeout=30 -artifact_prefix=build-fuzz/ \
      "$scratch" >"$log" 2>&1 || status=$?
    rm -rf "$scratch"
    if ((status != 0)); then
      tail -n 40 "$log" >&2
      echo "the $fuzzer failed with status $status; its input is in build-fuzz/" >&2
      return 1
    fi
    echo "$fuzzer: $(sed -n 's/^Done //p' "$log")"
  done
}

check_tidy_linux() {
  echo "== clang-tidy"
  configure_asan
  # The protocols' headers are made at build time; nothing else need be built.
  cmake --build build-asan --target trevask_wayland_protocols >/dev/null
  program_sources | grep -v win32 | tidy -p build-asan
}

check_tidy_windows() {
  echo "== clang-tidy on the Windows layer, against mingw-w64's headers"
  # Its compile database; TREVASK_WINDOWS_BUILT=1: the caller built it just
  # now, and may be packaging it while this runs.
  [[ ${TREVASK_WINDOWS_BUILT:-} == 1 ]] || bash scripts/build-windows.sh >/dev/null
  local dir extra=()
  for dir in $(echo | x86_64-w64-mingw32-g++ -x c++ -E -v - 2>&1 |
      sed -n '/#include <...> search starts here:/,/End of search list./p' | grep '^ /.*c++'); do
    extra+=("--extra-arg=-isystem$dir")
  done
  program_sources | grep win32 | tidy -p build-windows/trevask "${extra[@]}"
}

check_tidy() {
  check_tidy_linux
  check_tidy_windows
}

check_cppcheck() {
  echo "== cppcheck"
  # shellcheck disable=SC2046
  cppcheck --enable=warning,style,performance,portability --std=c++20 --inline-suppr --quiet \
    --error-exitcode=1 --suppress=missingIncludeSystem -I . $(program_sources | grep -v win32)
}

for stage in "${stages[@]}"; do
  case $stage in
    format | layers | asan | asan-build | asan-tests | fuzz | tidy | tidy-linux | tidy-windows | cppcheck)
      "check_${stage//-/_}" ;;
    *) echo "check.sh: unknown stage $stage" >&2; exit 2 ;;
  esac
done
echo "== passed: ${stages[*]}"
