#!/usr/bin/env bash
# Fails when a folder includes a header of another folder that the arrows in
# ARCHITECTURE.md do not allow ("graph ← internal, hosting" lets internal/
# and hosting/ include graph/; "a ↔ b" lets each include the other).
#   check-includes.sh <source root>
set -euo pipefail
root=$1
declare -A allowed folders

# The arrow lines: four spaces, a folder, ← or ↔, folders (notes in parentheses dropped).
while IFS= read -r line; do
    line=$(sed -E 's/\([^)]*\)//g' <<<"$line")
    if [[ "$line" =~ ^\ {4}([a-z0-9_]+)\ +(←|↔)\ +(.*)$ ]]; then
        target=${BASH_REMATCH[1]} arrow=${BASH_REMATCH[2]}
        folders[$target]=1
        for from in ${BASH_REMATCH[3]//,/ }; do
            folders[$from]=1
            allowed[$from/$target]=1
            [[ $arrow == ↔ ]] && allowed[$target/$from]=1
        done
    fi
done <"$root/ARCHITECTURE.md"

if ((${#allowed[@]} == 0)); then
    echo "no include arrows found in $root/ARCHITECTURE.md" >&2
    exit 1
fi

status=0
for from in "${!folders[@]}"; do
    [[ -d "$root/$from" ]] || { echo "ARCHITECTURE.md names a folder that does not exist: $from/" >&2; status=1; continue; }
    while IFS=: read -r file number included; do
        to=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([a-z0-9_]+)\/.*/\1/' <<<"$included")
        if [[ $to != "$from" && -n "${folders[$to]:-}" && -z "${allowed[$from/$to]:-}" ]]; then
            echo "$file:$number: $from/ includes $to/, which ARCHITECTURE.md's arrows do not allow" >&2
            status=1
        fi
    done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z0-9_]+/' "$root/$from" --include='*.h' --include='*.cpp' || true)
done
exit $status
