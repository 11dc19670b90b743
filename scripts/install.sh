#!/usr/bin/env bash
# Builds both plug-ins and installs them into ~/.vst.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --target Quillarbor QuillarborSynth -j "$(nproc)"

mkdir -p "$HOME/.vst"
install -m 0755 build/plugins/Quillarbor.so "$HOME/.vst/Quillarbor.so"
install -m 0755 build/plugins/QuillarborSynth.so "$HOME/.vst/QuillarborSynth.so"
echo "Installed $HOME/.vst/Quillarbor.so and $HOME/.vst/QuillarborSynth.so"
