#!/usr/bin/env bash
# Installs the Debian packages that building and testing fwreport need, when any is missing.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  zlib1g-dev libdeflate-dev liblzma-dev libzstd-dev
  libgtest-dev
  squashfs-tools squashfs-tools-ng fdisk gdisk gzip
)
case "${1:-}" in
  --tests) packages+=(clang libclang-rt-14-dev) ;;
  --bench) packages+=(pigz libdeflate-tools time valgrind python3) ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
