#!/usr/bin/env bash
# Every dialog and page of the program as PNG files, offscreen: builds the screenshot tool
# (release build, as ./scripts/run) and writes build/release/screenshots/*.png. It prints each
# file and every text that does not fit; the exit status is 1 when something does not fit.
# An argument names another folder for the PNG files.
set -euo pipefail
cd "$(dirname "$0")/../.."
./scripts/setup
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target screenshots -j"$(nproc)"
QT_QPA_PLATFORM=offscreen exec build/release/tools/screenshots/screenshots "${1:-build/release/screenshots}"
