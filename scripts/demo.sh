#!/usr/bin/env bash
# Installs what is missing, builds in Release and optimizes the bundled sample folder.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/quietly.sh

bash scripts/install-deps.sh
quietly cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVARNOTTE_TESTS=OFF
quietly cmake --build build -j"$(nproc)" --target varnotte-cli
# Outputs go to examples_opt/ beside the samples; the samples stay as they are.
./build/cli/varnotte-cli examples
