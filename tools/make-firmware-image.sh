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
The tree's modes and times are normalised in place: everything is owned by root, dated at the
epoch, files 0644 or 0755, directories 0755.
EOF
}

die() { echo "make-firmware-image.sh: $*" >&2; exit 2; }

# Prints SIZE in bytes.
bytes() {
  local v=$1
  case $v in
    *K) echo $(( ${v%K} * 1024 )) ;;
    *M) echo $(( ${v%M} * 1024 * 1024 )) ;;
    *[!0-9]* | '') die "not a size: $v" ;;
    *) echo "$v" ;;
  esac
}

sectors() {
  local b
  b=$(bytes "$1")
  (( b % 512 == 0 )) || die "not a multiple of 512: $1"
  echo $(( b / 512 ))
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

# Fixed modes and times, so that nothing of the umask or the moment reaches the image (mksquashfs
# fixes owners and inode times by its options too; the tree's own times are set for other builders).
chmod -R u+rwX,go=u,go-w "$tree"
find "$tree" -exec touch -h -d @0 {} +

# The times are fixed by options; mksquashfs refuses them when SOURCE_DATE_EPOCH is set as well.
unset SOURCE_DATE_EPOCH
mksquashfs "$tree" "$work/root.squashfs" -noappend -all-root -no-xattrs -mkfs-time 0 -all-time 0 \
  -comp "$comp" -b "$(bytes "$block_size")" -quiet -no-progress "$@" >/dev/null

p1_start=$(sectors "$part1_start")
p1_size=$(sectors "$part1_size")
p2_start=$(( p1_start + p1_size + $(sectors "$gap") ))
fs_bytes=$(stat -c %s "$work/root.squashfs")
if [ -n "$part2_size" ]; then
  p2_size=$(sectors "$part2_size")
else
  p2_size=$(( (fs_bytes + 4095) / 4096 * 8 ))
fi
(( fs_bytes <= p2_size * 512 )) || die "the SquashFS ($fs_bytes bytes) does not fit partition 2"
# Partitions are placed exactly where asked ("grain: 512": no alignment to 1 MiB on larger disks).
# A GPT keeps its backup entries and header in the last 33 sectors.
tail_sectors=0
[ "$label" = gpt ] && tail_sectors=33
total=$(( p2_start + p2_size + tail_sectors ))

image=$work/disk.img
truncate -s $(( total * 512 )) "$image"
{
  if [ "$label" = mbr ]; then
    echo "label: dos"
    echo "grain: 512"
    echo "label-id: 0x5452564f"
    echo "start=$p1_start, size=$p1_size, type=83, bootable"
    echo "start=$p2_start, size=$p2_size, type=83"
  else
    echo "label: gpt"
    echo "grain: 512"
    echo "label-id: 5452564F-0000-4000-8000-000000000000"
    echo "first-lba: 34"
    echo "disk.img1 : start=$p1_start, size=$p1_size, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4, uuid=5452564F-0000-4000-8000-000000000001"
    echo "disk.img2 : start=$p2_start, size=$p2_size, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4, uuid=5452564F-0000-4000-8000-000000000002"
    if [ -n "$bios_boot" ]; then
      (( p1_start > 34 )) || die "no room for a BIOS boot partition before partition 1"
      echo "disk.img$bios_boot : start=34, size=$(( p1_start - 34 )), type=21686148-6449-6E6F-744E-656564454649, uuid=5452564F-0000-4000-8000-000000000003"
    fi
  fi
} | (cd "$work" && sfdisk --quiet --no-reread --no-tell-kernel --wipe never disk.img >/dev/null)
dd if="$work/root.squashfs" of="$image" bs=512 seek="$p2_start" conv=notrunc status=none

gzip -n -"$gzip_level" -c "$image" >"$output"
if (( keep_image )); then
  mv "$image" "${output%.gz}"
fi
