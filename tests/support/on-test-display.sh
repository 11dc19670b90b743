#!/usr/bin/env bash
# Runs a test program on an X server that no other running test uses.
# Under CTest with scripts/test.sh's resource file, the server is the display
# CTest allotted to the test (resource "displays", id = display number).
# Otherwise an Xvfb of its own on a number the server picks itself, also when
# DISPLAY is set: CTest run by hand under one xvfb-run starts several programs
# at once, and another program's window that takes the focus and closes again
# makes the library's focus query fail with an X error in this one. Only with
# QUILLARBOR_SHARED_DISPLAY=1 does the test use DISPLAY (to watch it on a
# screen; run one test at a time then).
set -u

if [[ "${CTEST_RESOURCE_GROUP_0_DISPLAYS:-}" =~ ^id:([0-9]+), ]]; then
    DISPLAY=":${BASH_REMATCH[1]}" exec "$@"
fi

# Listing the cases (CTest's discovery at build time) needs no server.
if [[ ( -n "${DISPLAY:-}" && "${QUILLARBOR_SHARED_DISPLAY:-}" == 1 ) || " $* " == *" --gtest_list_tests "* ]]; then
    exec "$@"
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/quillarbor-x-XXXXXX") || exit 1
mkfifo "$dir/display" || exit 1

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" >"$dir/server.log" 2>&1 &
server=$!
child=

finish()
{
    [[ -n "$child" ]] && kill "$child" 2>/dev/null
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
    rm -rf "$dir"
}
trap 'finish; exit 143' TERM
trap 'finish; exit 130' INT

number=
read -r -t 60 number <"$dir/display"
if [[ ! "$number" =~ ^[0-9]+$ ]]; then
    echo "on-test-display: Xvfb did not start" >&2
    cat "$dir/server.log" >&2
    finish
    exit 1
fi

DISPLAY=":$number" "$@" &
child=$!
wait "$child"
status=$?
child=
finish
exit $status
