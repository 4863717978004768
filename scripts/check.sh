#!/usr/bin/env bash
# The checks beyond the tests, run after scripts/build.sh:
#   - every test again with AddressSanitizer and UndefinedBehaviorSanitizer;
#   - the parsers' fuzzers, a fixed number of runs each from the seed corpus;
#   - clang-tidy and cppcheck over the program's own code.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
fuzz_runs=${FUZZ_RUNS:-200000}

echo "== tests with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTREVASK_SANITIZE=ON \
  -DTREVASK_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build build-asan --parallel "$jobs" >/dev/null
ctest --test-dir build-asan --output-on-failure --parallel "$jobs"

echo "== fuzzers, $fuzz_runs runs each"
CXX=clang++ cmake -S fuzz -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz --parallel "$jobs" >/dev/null
for fuzzer in command_line arguments dated_path; do
  # New inputs go to a scratch copy; the corpus in the repository stays as it is.
  scratch=$(mktemp -d)
  cp fuzz/corpus/"$fuzzer"/* "$scratch"/
  build-fuzz/"$fuzzer"_fuzzer -runs="$fuzz_runs" -artifact_prefix=build-fuzz/ "$scratch" 2>&1 |
    grep -E '^(Done|==|SUMMARY)' || true
  status=${PIPESTATUS[0]}
  rm -rf "$scratch"
  if [[ $status -ne 0 ]]; then echo "$fuzzer fuzzer failed" >&2; exit 1; fi
done

sources=$(ls app/*.cpp cli/*.cpp naming/*.cpp capture/*.cpp encode/*.cpp platform/*.cpp \
  platform/posix/*.cpp platform/xcb/*.cpp | grep -v win32)

# clang-tidy counts the warnings it suppressed in headers on stderr; only
# the findings matter.
tidy() { xargs -P "$jobs" -n 1 clang-tidy --quiet "$@" 2>&1 | { grep -v 'warnings\? generated\.$' || true; }; return "${PIPESTATUS[0]}"; }

echo "== clang-tidy"
# shellcheck disable=SC2086
printf '%s\n' $sources | tidy -p build

echo "== clang-tidy on the Windows layer, against mingw-w64's headers"
cmake -S . -B build-windows/trevask -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
mingw_cxx_includes=$(echo | x86_64-w64-mingw32-g++ -x c++ -E -v - 2>&1 |
  sed -n '/#include <...> search starts here:/,/End of search list./p' | grep '^ /.*c++')
extra=()
for dir in $mingw_cxx_includes; do extra+=("--extra-arg=-isystem$dir"); done
ls platform/win32/*.cpp app/main_win32.cpp | tidy -p build-windows/trevask "${extra[@]}"

echo "== cppcheck"
cppcheck --enable=warning,style,performance,portability --std=c++20 --inline-suppr --quiet \
  --error-exitcode=1 --suppress=missingIncludeSystem -I . $sources
echo "== all checks passed"
