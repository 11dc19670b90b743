#!/usr/bin/env bash
# Builds everything and runs every test: the main build under Xvfb, then the
# sanitizer builds, each of which compiles only what its tests exercise.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

jobs=$(nproc)
status=0

# X servers for the test programs that put windows on the desktop: one per job,
# handed to one test at a time by CTest as the resource "displays" (id = display
# number; tests/support/on-test-display.sh points the test at it).
displays=$(mktemp -d)
servers=()
trap 'kill "${servers[@]}" 2>/dev/null; rm -rf "$displays"' EXIT
entries=()
for ((i = 0; i < jobs; i++)); do
    mkfifo "$displays/fd$i"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$displays/fd$i" >/dev/null 2>&1 &
    servers+=($!)
    number=
    read -r -t 60 number <"$displays/fd$i" || true
    if [[ ! "$number" =~ ^[0-9]+$ ]]; then
        echo "test.sh: Xvfb did not start" >&2
        exit 1
    fi
    entries+=("{\"id\": \"$number\", \"slots\": 1}")
done
(IFS=,; echo "{\"version\": {\"major\": 1, \"minor\": 0}, \"local\": [{\"displays\": [${entries[*]}]}]}") \
    >"$displays/resources.json"
ctest_args=(--output-on-failure -j "$jobs" --resource-spec-file "$displays/resources.json")

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"

# The sanitizer builds compile at the lowest priority while the tests before
# them run: the tests wait on windows, hosts and peers much of the time, and
# the compiler takes only the processor time they leave.
logs=$(mktemp -d)
sanitizer_build() { # name sanitizer
    [[ -f tests/${1#build-}/CMakeLists.txt ]] || return 0
    CC=clang CXX=clang++ cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DQUILLARBOR_SANITIZER="$2" -DQUILLARBOR_BUILD_BENCHMARKS=OFF &&
        cmake --build "$1" -j "$jobs"
}
setsid nice -n 19 bash -c "$(declare -f sanitizer_build); jobs=$jobs
    sanitizer_build build-tsan thread >'$logs/tsan' 2>&1; echo \$? >'$logs/tsan.status'
    sanitizer_build build-asan address >'$logs/asan' 2>&1; echo \$? >'$logs/asan.status'" &
builder=$!
# Under set -e a failing command in the trap would become the exit status:
# the builder has usually ended by now.
trap 'kill "${servers[@]}" 2>/dev/null || true; kill -- -"$builder" 2>/dev/null || true; rm -rf "$displays" "$logs"' EXIT

(cd build && xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest "${ctest_args[@]}" --timeout 600) || status=1

# Waits for one sanitizer build and shows its log; 0 when it built.
sanitizer_built() { # tsan|asan
    while [[ ! -f "$logs/$1.status" ]]; do
        sleep 5
    done
    cat "$logs/$1"
    [[ -f tests/$1/CMakeLists.txt && "$(cat "$logs/$1.status")" == 0 ]]
}

# ThreadSanitizer build: only the tests under tests/tsan.
if [[ -f tests/tsan/CMakeLists.txt ]]; then
    if sanitizer_built tsan; then
        tsan_suppressions="$PWD/tests/tsan/juce-library.supp"
        (cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$tsan_suppressions" \
            xvfb-run -a ctest "${ctest_args[@]}" --timeout 600) || status=1
    else
        echo "test.sh: the ThreadSanitizer build failed" >&2
        status=1
    fi
fi

# AddressSanitizer build: the tests under tests/asan, and the libFuzzer targets
# under tests/fuzz, each run for a bounded time, from the same instrumented code.
if [[ -f tests/asan/CMakeLists.txt ]]; then
    if sanitizer_built asan; then
        (cd build-asan && ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1" \
            xvfb-run -a ctest "${ctest_args[@]}" --timeout 900) || status=1
    else
        echo "test.sh: the AddressSanitizer build failed" >&2
        status=1
    fi
fi

exit $status
