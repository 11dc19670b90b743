#!/usr/bin/env bash
# The include check catches an include the arrows do not allow however it is
# spelled, and passes the allowed one however it is spelled: each spelling in
# a small tree of its own (folders low ← high, and vst2 with its own include
# folder), judged by check-includes.pl.
#   check-includes-spellings.sh <check-includes.pl>
set -euo pipefail
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

# expect <allowed|refused> <including file> <include line>
expect() {
    local verdict=$1 file=$2 line=$3 tree
    tree=$(mktemp -d "$work/tree.XXXXXX")
    mkdir -p "$tree"/{low,high,vst2/pluginterfaces}
    printf '# Architecture\n\n    low ← high\n    high ← vst2\n' >"$tree/ARCHITECTURE.md"
    touch "$tree/low/Low.h" "$tree/high/High.h" "$tree/vst2/pluginterfaces/Sdk.h"
    mkdir -p "$(dirname "$tree/$file")"
    printf '%s\n' "$line" >"$tree/$file"
    local result=allowed
    perl "$check" "$tree" 2>/dev/null || result=refused
    if [[ $result != "$verdict" ]]; then
        echo "$file with '$line': $result, expected $verdict" >&2
        status=1
    fi
}

for spelling in '"high/High.h"' '<high/High.h>' '"../high/High.h"' '"./../high/High.h"' \
                '"low/../high/High.h"' '<./high/High.h>' '# include "high/High.h"'; do
    line="#include $spelling"
    [[ $spelling == "#"* ]] && line=$spelling
    expect refused low/Low.cpp "$line"
done

expect refused low/Low.cpp '#include <pluginterfaces/Sdk.h>'
expect refused high/High.cpp '#include "../vst2/pluginterfaces/Sdk.h"'
expect allowed high/High.cpp '#include <low/Low.h>'
expect allowed high/High.cpp '#include "../low/Low.h"'
expect allowed vst2/Entry.cpp '#include "high/High.h"'
expect allowed vst2/Entry.cpp '#include <pluginterfaces/Sdk.h>'
expect allowed low/Low.cpp '#include "Low.h"'
expect allowed low/Low.cpp '#include <vector>'
exit $status
