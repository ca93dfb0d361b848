#!/usr/bin/env bash
# Builds the benchmark images with real tools into a folder outside the repository:
#   realistic-mbr.img.gz   OpenWrt-style x86-64 combined image: MBR, 16 MiB partition 1 at 256 KiB,
#                          104 MiB partition 2 holding an xz (-Xbcj x86, 256 KiB blocks) SquashFS of a
#                          few thousand real files; gzip -9n
#   realistic-fast.img.gz  the same compressed with gzip -1n
#   realistic-gpt.img.gz   the same tree under a GPT (with a BIOS boot entry first on disk)
#   large.img.gz           about 1 GiB decompressed; its root filesystem also holds a few hundred MiB
#                          of poorly compressible files
#
# Usage: bench/make-images.sh [BENCH_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-${FWREPORT_BENCH_DIR:-${TMPDIR:-/tmp}/fwreport-bench}}
mkdir -p "$dir"
work=$(mktemp -d "${TMPDIR:-/tmp}/fwreport-bench-tree.XXXXXX")
trap 'rm -rf "$work"' EXIT
make_image=$root/tools/make-firmware-image.sh
"$root/tools/install-deps.sh" --bench

# A tree of real files: executables and libraries of this machine, plus the metadata files.
tree=$work/tree
mkdir -p "$tree/usr/bin" "$tree/usr/lib" "$tree/etc" "$tree/lib/talvo/autoupdater" \
  "$tree/lib/talvo/mesh-vpn/provider"
find /usr/bin -maxdepth 1 -type f -size -128k | sort | awk 'NR <= 400' | xargs cp -t "$tree/usr/bin"
find /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -name '*.so*' -size -128k | sort | awk 'NR <= 350' |
  xargs cp -t "$tree/usr/lib"
find /usr/share/doc -type f -size -8k | sort | awk 'NR <= 1800' | xargs cp --parents -t "$tree"
printf '2026.1\n' >"$tree/lib/talvo/release"
printf '1.2.3\n' >"$tree/lib/talvo/talvo-version"
printf 'bench-site 7\n' >"$tree/lib/talvo/site-version"
printf 'stable\n' >"$tree/lib/talvo/autoupdater/default_branch"
: >"$tree/lib/talvo/autoupdater/default_enabled"
: >"$tree/lib/talvo/mesh-vpn/provider/wireguard"
: >"$tree/lib/talvo/mesh-vpn/provider/fastd"
cat >"$tree/etc/openwrt_release" <<'REL'
DISTRIB_ID='OpenWrt'
DISTRIB_RELEASE='23.05.5'
DISTRIB_REVISION='r24106-10cc5fcd00'
DISTRIB_TARGET='x86/64'
DISTRIB_ARCH='x86_64'
DISTRIB_DESCRIPTION='OpenWrt 23.05.5 r24106-10cc5fcd00'
DISTRIB_TAINTS=''
REL
echo "tree: $(find "$tree" -type f | wc -l) files, $(du -sh "$tree" | cut -f1)"

xz_opts=(--comp xz --block-size 256K)
"$make_image" "${xz_opts[@]}" --part2-size 104M "$tree" "$dir/realistic-mbr.img.gz" -- -Xbcj x86
"$make_image" "${xz_opts[@]}" --part2-size 104M --gzip-level 1 "$tree" "$dir/realistic-fast.img.gz" -- -Xbcj x86
"$make_image" "${xz_opts[@]}" --part2-size 104M --label gpt --bios-boot 3 "$tree" \
  "$dir/realistic-gpt.img.gz" -- -Xbcj x86

# The large image: a few hundred MiB of data that compresses poorly (random bytes mixed with text).
mkdir -p "$tree/usr/share/blobs"
for i in $(seq 1 12); do
  head -c 20M /dev/urandom >"$tree/usr/share/blobs/random-$i.bin"
done
for i in $(seq 1 6); do
  find "$tree/usr/share/doc" -type f -name '*.gz' -print0 | sort -z | xargs -0 cat >"$tree/usr/share/blobs/docs-$i.bin"
done
"$make_image" "${xz_opts[@]}" --part2-size 1000M "$tree" "$dir/large.img.gz" -- -Xbcj x86
ls -l "$dir"
