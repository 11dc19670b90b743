#!/usr/bin/env bash
# Fails when a folder includes a header of another folder that the arrows in
# ARCHITECTURE.md do not allow ("graph ← internal, hosting" lets internal/
# and hosting/ include graph/; "a ↔ b" lets each include the other).
# Every spelling counts: an include is resolved as the compiler finds it (a
# quoted one first beside the including file, then, like an angled one, in the
# include folders the build gives every target: the root and vst2/), with
# "." and ".." folded, and judged by the folder of the file it names.
#   check-includes.sh <source root>
set -euo pipefail
root=$(cd "$1" && pwd)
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

# The folder (below the root) of the file that an include names, or nothing.
resolve() {
    local including=$1 spelling=$2 quoted=$3 base candidate
    local bases=("$root" "$root/vst2")
    [[ $quoted == 1 ]] && bases=("$(dirname "$including")" "${bases[@]}")
    for base in "${bases[@]}"; do
        candidate=$(realpath -m -s "$base/$spelling")
        if [[ -f $candidate && $candidate == "$root"/* ]]; then
            candidate=${candidate#"$root"/}
            echo "${candidate%%/*}"
            return
        fi
    done
}

status=0
for from in "${!folders[@]}"; do
    [[ -d "$root/$from" ]] || { echo "ARCHITECTURE.md names a folder that does not exist: $from/" >&2; status=1; continue; }
    while IFS=: read -r file number included; do
        if [[ "$included" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
            to=$(resolve "$file" "${BASH_REMATCH[1]}" 1)
        elif [[ "$included" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^\>]+)\> ]]; then
            to=$(resolve "$file" "${BASH_REMATCH[1]}" 0)
        else
            continue
        fi
        if [[ -n $to && $to != "$from" && -z "${allowed[$from/$to]:-}" ]]; then
            if [[ -n "${folders[$to]:-}" ]]; then
                echo "${file#"$root"/}:$number: $from/ includes $to/, which ARCHITECTURE.md's arrows do not allow" >&2
            else
                echo "${file#"$root"/}:$number: $from/ includes $to/, which ARCHITECTURE.md's arrows do not name" >&2
            fi
            status=1
        fi
    done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include' "$root/$from" --include='*.h' --include='*.cpp' || true)
done
exit $status
