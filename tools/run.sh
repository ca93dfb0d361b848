#!/usr/bin/env bash
# Installs what is missing, builds fwreport and runs it on the given image (or on the bundled sample).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh"
cmake -S "$root" -B "$root/build" >/dev/null
cmake --build "$root/build" --target fwreport -j"$(nproc)" >/dev/null
exec "$root/build/src/main/fwreport" "${1:-$root/sample/sample.img.gz}"
