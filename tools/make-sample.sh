#!/usr/bin/env bash
# Rebuilds sample/sample.img.gz, the small firmware image that tools/run.sh reports on by default.
# The output is the same byte for byte on every machine with the same mksquashfs, sfdisk and gzip.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tree=$(mktemp -d "${TMPDIR:-/tmp}/fwreport-sample.XXXXXX")
trap 'rm -rf "$tree"' EXIT

mkdir -p "$tree/etc" "$tree/lib/talvo/autoupdater" "$tree/lib/talvo/mesh-vpn/provider"
# The release file as OpenWrt writes it.
cat >"$tree/etc/openwrt_release" <<'RELEASE'
DISTRIB_ID='OpenWrt'
DISTRIB_RELEASE='23.05.5'
DISTRIB_REVISION='r24106-10cc5fcd00'
DISTRIB_TARGET='x86/64'
DISTRIB_ARCH='x86_64'
DISTRIB_DESCRIPTION='OpenWrt 23.05.5 r24106-10cc5fcd00'
DISTRIB_TAINTS=''
RELEASE
echo "1.2.3" >"$tree/lib/talvo/talvo-version"
echo "2026.1" >"$tree/lib/talvo/release"
echo "example-site 4" >"$tree/lib/talvo/site-version"
echo "stable" >"$tree/lib/talvo/autoupdater/default_branch"
: >"$tree/lib/talvo/autoupdater/default_enabled"
: >"$tree/lib/talvo/mesh-vpn/provider/wireguard"
: >"$tree/lib/talvo/mesh-vpn/provider/fastd"

# Laid out like an OpenWrt x86-64 image, with a tiny partition 1 so that the sample stays small.
"$root/tools/make-firmware-image.sh" --label mbr --part1-start 4K --part1-size 4K --gap 4K \
  --comp xz --block-size 256K "$tree" "$root/sample/sample.img.gz" -- -Xbcj x86
