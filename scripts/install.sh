#!/usr/bin/env bash
# Builds both plug-ins and installs them into ~/.vst, and the scanner
# application where the plug-ins look for it (QUILLARBOR_SCANNER_DIR, by
# default /opt/VOLQ).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --target Quillarbor QuillarborSynth quillarbor_scanner -j "$(nproc)"

mkdir -p "$HOME/.vst"
install -m 0755 build/plugins/Quillarbor.so "$HOME/.vst/Quillarbor.so"
install -m 0755 build/plugins/QuillarborSynth.so "$HOME/.vst/QuillarborSynth.so"
scanner_dir=$(sed -n 's/^QUILLARBOR_SCANNER_DIR:PATH=//p' build/CMakeCache.txt)
scanner_dir=${scanner_dir:-/opt/VOLQ}
install -D -m 0755 build/scanner/Ploxer64 "$scanner_dir/Ploxer64"

echo "Installed $HOME/.vst/Quillarbor.so and $HOME/.vst/QuillarborSynth.so"
echo "Installed the scanner application $scanner_dir/Ploxer64"
