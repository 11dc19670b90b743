#!/usr/bin/env bash
# Builds both plug-ins and installs them into ~/.vst, and the scanner
# application where the plug-ins look for it: for root the folder fixed at
# build time (QUILLARBOR_SCANNER_DIR, by default /opt/VOLQ), for any other
# user ~/.local/lib/VOLQ, which the plug-ins look in first.
set -euo pipefail
cd "$(dirname "$0")/.."

# Missing Debian packages need root: as root, or through sudo when it is
# there and allowed without asking; otherwise the build says what is missing.
if [[ $(id -u) -eq 0 ]] || { command -v sudo >/dev/null && sudo -n true 2>/dev/null; }; then
    scripts/deps.sh
else
    echo "Not root and no sudo: not installing Debian packages (scripts/deps.sh lists them)."
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --target Quillarbor QuillarborSynth quillarbor_scanner -j "$(nproc)"

mkdir -p "$HOME/.vst"
install -m 0755 build/plugins/Quillarbor.so "$HOME/.vst/Quillarbor.so"
install -m 0755 build/plugins/QuillarborSynth.so "$HOME/.vst/QuillarborSynth.so"

if [[ $(id -u) -eq 0 ]]; then
    scanner_dir=$(sed -n 's/^QUILLARBOR_SCANNER_DIR:PATH=//p' build/CMakeCache.txt)
    scanner_dir=${scanner_dir:-/opt/VOLQ}
else
    scanner_dir="$HOME/.local/lib/VOLQ"
fi

install -D -m 0755 build/scanner/Ploxer64 "$scanner_dir/Ploxer64"

echo "Installed $HOME/.vst/Quillarbor.so and $HOME/.vst/QuillarborSynth.so"
echo "Installed the scanner application $scanner_dir/Ploxer64"
