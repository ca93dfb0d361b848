#!/usr/bin/env bash
# Installs what is missing, builds fwreport with its tests (warnings as errors) and runs the suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh" --tests
cmake -S "$root" -B "$root/build" -DFWREPORT_WERROR=ON -DFWREPORT_TESTS=ON
cmake --build "$root/build" -j"$(nproc)"
cd "$root/build"
ctest --output-on-failure -j"$(nproc)"
