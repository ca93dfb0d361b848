#!/usr/bin/env bash
# Builds a gzip-compressed firmware disk image from a root tree, reproducibly byte for byte:
# partition 1 (left zeroed) and partition 2 holding a SquashFS of the tree, under an MBR or GPT label.
set -euo pipefail
export PATH="$PATH:/usr/sbin:/sbin"  # sfdisk lives there

usage() {
  cat <<'EOF'
Usage: make-firmware-image.sh [options] TREE OUTPUT.img.gz [-- MKSQUASHFS_OPTIONS...]

Sizes are bytes, or a number with the suffix K or M (KiB, MiB); every offset and size is a
multiple of 512.
  --label mbr|gpt      disk label (default mbr)
  --part1-start SIZE   first byte of partition 1 (default 256K)
  --part1-size SIZE    size of partition 1 (default 16M)
  --gap SIZE           space between partition 1 and partition 2 (default 256K)
  --part2-size SIZE    size of partition 2 (default: the SquashFS rounded up to 4K)
  --bios-boot N        GPT only: also a BIOS boot partition, entry number N, filling the space
                       between the partition entries and partition 1 (first on disk, later in
                       entry order when N > 2)
  --comp NAME          SquashFS compressor (default gzip)
  --block-size SIZE    SquashFS block size (default 128K)
  --gzip-level N       gzip level of the output (default 9)
  --keep-image         also keep the uncompressed image beside the output (OUTPUT without .gz)
The tree's modes are normalised in place (files 0644 or 0755, directories 0755); inside the
image everything is owned by root and dated at the epoch.
EOF
}

die() { echo "make-firmware-image.sh: $*" >&2; exit 2; }

# Sets the variable named $1 to SIZE ($2) in bytes; no subshells, since process starts dominate the
# time of building the many small images of the tests.
to_bytes() {
  local v=$2
  case $v in
    *K) v=$(( ${v%K} * 1024 )) ;;
    *M) v=$(( ${v%M} * 1024 * 1024 )) ;;
    *[!0-9]* | '') die "not a size: $v" ;;
  esac
  printf -v "$1" %d "$v"
}

# Sets the variable named $1 to SIZE ($2) in 512-byte sectors.
to_sectors() {
  local b
  to_bytes b "$2"
  (( b % 512 == 0 )) || die "not a multiple of 512: $2"
  printf -v "$1" %d $(( b / 512 ))
}

label=mbr part1_start=256K part1_size=16M gap=256K part2_size= bios_boot=
comp=gzip block_size=128K gzip_level=9 keep_image=0
positional=()
while (( $# > 0 )); do
  case $1 in
    --label) label=$2; shift 2 ;;
    --part1-start) part1_start=$2; shift 2 ;;
    --part1-size) part1_size=$2; shift 2 ;;
    --gap) gap=$2; shift 2 ;;
    --part2-size) part2_size=$2; shift 2 ;;
    --bios-boot) bios_boot=$2; shift 2 ;;
    --comp) comp=$2; shift 2 ;;
    --block-size) block_size=$2; shift 2 ;;
    --gzip-level) gzip_level=$2; shift 2 ;;
    --keep-image) keep_image=1; shift ;;
    -h | --help) usage; exit 0 ;;
    --) shift; break ;;
    -*) die "unknown option: $1" ;;
    *) positional+=("$1"); shift ;;
  esac
done
(( ${#positional[@]} == 2 )) || { usage >&2; exit 2; }
tree=${positional[0]}
output=${positional[1]}
[ -d "$tree" ] || die "not a directory: $tree"
case $label in mbr | gpt) ;; *) die "unknown label: $label" ;; esac
[ -z "$bios_boot" ] || [ "$label" = gpt ] || die "--bios-boot needs --label gpt"

work=$(mktemp -d "${TMPDIR:-/tmp}/make-firmware-image.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Fixed modes, so that the umask does not reach the image; mksquashfs fixes owners and times by its
# options (it refuses those when SOURCE_DATE_EPOCH is set as well).
chmod -R u+rwX,go=u,go-w "$tree"
unset SOURCE_DATE_EPOCH
to_bytes block_bytes "$block_size"
mksquashfs "$tree" "$work/root.squashfs" -noappend -all-root -no-xattrs -mkfs-time 0 -all-time 0 \
  -comp "$comp" -b "$block_bytes" -quiet -no-progress "$@" >/dev/null

to_sectors p1_start "$part1_start"
to_sectors p1_size "$part1_size"
to_sectors gap_sectors "$gap"
p2_start=$(( p1_start + p1_size + gap_sectors ))
fs_bytes=$(stat -c %s "$work/root.squashfs")
if [ -n "$part2_size" ]; then
  to_sectors p2_size "$part2_size"
else
  p2_size=$(( (fs_bytes + 4095) / 4096 * 8 ))
fi
(( fs_bytes <= p2_size * 512 )) || die "the SquashFS ($fs_bytes bytes) does not fit partition 2"
# A GPT keeps its backup entries and header in the last 33 sectors.
tail_sectors=0
[ "$label" = gpt ] && tail_sectors=33
total=$(( p2_start + p2_size + tail_sectors ))

# Partitions go exactly where asked ("grain: 512": no alignment to 1 MiB on larger disks). In a GPT
# script the number at the end of a line's device name is the entry number.
image=$work/disk.img
linux=0FC63DAF-8483-4772-8E79-3D69D8477DE4
bios=21686148-6449-6E6F-744E-656564454649
guid=5452564F-0000-4000-8000-00000000000
if [ "$label" = mbr ]; then
  cat >"$work/layout" <<LAYOUT
label: dos
grain: 512
label-id: 0x5452564f
start=$p1_start, size=$p1_size, type=83, bootable
start=$p2_start, size=$p2_size, type=83
LAYOUT
else
  cat >"$work/layout" <<LAYOUT
label: gpt
grain: 512
label-id: ${guid}0
first-lba: 34
${image}1 : start=$p1_start, size=$p1_size, type=$linux, uuid=${guid}1
${image}2 : start=$p2_start, size=$p2_size, type=$linux, uuid=${guid}2
LAYOUT
  if [ -n "$bios_boot" ]; then
    (( p1_start > 34 )) || die "no room for a BIOS boot partition before partition 1"
    echo "$image$bios_boot : start=34, size=$(( p1_start - 34 )), type=$bios, uuid=${guid}3" >>"$work/layout"
  fi
fi
truncate -s $(( total * 512 )) "$image"
sfdisk --quiet --no-reread --no-tell-kernel --wipe never "$image" <"$work/layout" >/dev/null
dd if="$work/root.squashfs" of="$image" bs=512 seek="$p2_start" conv=notrunc status=none

gzip -n -"$gzip_level" -c "$image" >"$output"
if (( keep_image )); then
  mv "$image" "${output%.gz}"
fi
