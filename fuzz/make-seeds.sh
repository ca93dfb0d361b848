#!/usr/bin/env bash
# Regenerates the seed corpora in fuzz/corpus/<target>/ from images made by the real tools
# (gzip, sfdisk, mksquashfs). Seeds are kept small (a few KiB) so that mutations stay cheap,
# and are reproducible: fixed times, owners, label ids and partition UUIDs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
corpus="$here/corpus"
work=$(mktemp -d "${TMPDIR:-/tmp}/fwreport-seeds.XXXXXX")
trap 'rm -rf "$work"' EXIT
export TZ=UTC

for t in gzip_member partition_table squashfs whole_run escape_path; do
  rm -rf "${corpus:?}/$t"
  mkdir -p "$corpus/$t"
done

# --- a tiny firmware tree: the files the report reads, plus every entry kind -----------------
tree="$work/tree"
mkdir -p "$tree/lib/talvo/autoupdater" "$tree/lib/talvo/mesh-vpn/provider" "$tree/etc" "$tree/bin" "$tree/empty"
printf '2026.1\n' >"$tree/lib/talvo/release"
printf '1.2.3\n' >"$tree/lib/talvo/talvo-version"
printf 'example-site 4\n' >"$tree/lib/talvo/site-version"
printf 'stable\n' >"$tree/lib/talvo/autoupdater/default_branch"
: >"$tree/lib/talvo/autoupdater/default_enabled"
: >"$tree/lib/talvo/mesh-vpn/provider/wireguard"
: >"$tree/lib/talvo/mesh-vpn/provider/fastd"
printf "DISTRIB_ID='OpenWrt'\nDISTRIB_RELEASE='23.05.5'\n" >"$tree/etc/openwrt_release"
ln -s ../lib/talvo/release "$tree/etc/release-link"
ln "$tree/lib/talvo/release" "$tree/etc/release-hardlink"
# A file of one 4 KiB block and a fragment tail, and a sparse one: two hole blocks and a tail.
printf 'line %04d of a text file\n' $(seq 1 700) >"$tree/bin/multi-block"
truncate -s 4500 "$tree/bin/multi-block"
truncate -s 8192 "$tree/bin/sparse"
printf 'tail' >>"$tree/bin/sparse"
printf 'x' >"$tree/bin/$(printf 'n%.0s' $(seq 1 200))"
pseudo=(-p "/dev d 755 0 0" -p "/dev/char c 644 0 0 1 3" -p "/dev/block b 644 0 0 8 0"
        -p "/dev/fifo i 644 0 0 f" -p "/dev/socket i 644 0 0 s")

squash() {  # squash <out> <mksquashfs options...>
  local out=$1
  shift
  mksquashfs "$tree" "$out" -noappend -quiet -no-progress -all-root -mkfs-time 0 -all-time 0 \
    -nopad -no-xattrs -b 4096 "${pseudo[@]}" "$@" >/dev/null
}

# lz4 stands for the compressors that are recognised but not decoded.
for comp in gzip xz zstd lz4; do
  squash "$corpus/squashfs/$comp.sqfs" -comp "$comp"
done
squash "$corpus/squashfs/uncompressed.sqfs" -noI -noD -noF
squash "$corpus/squashfs/no-fragments.sqfs" -comp gzip -no-fragments
squash "$corpus/squashfs/uncompressed-always-fragments.sqfs" -noI -noD -noF -always-use-fragments

# --- gzip members --------------------------------------------------------------------------
g="$corpus/gzip_member"
gzip -n </dev/null >"$g/empty.gz"
printf 'hello, firmware\n' | gzip -n >"$g/text.gz"
printf 'hello, firmware\n' >"$work/named.txt"
touch -d @1000000000 "$work/named.txt"
gzip -N -c "$work/named.txt" >"$g/with-name.gz"
truncate -s 4096 "$work/zeros"
gzip -n -9 <"$work/zeros" >"$g/zeros.gz"
gzip -n -1 <"$corpus/squashfs/xz.sqfs" >"$g/incompressible.gz"
cat "$g/text.gz" "$g/empty.gz" >"$g/two-members.gz"
# FEXTRA, FNAME, FCOMMENT and FHCRC together: gzip itself never writes the last three.
python3 - "$g/all-flags.gz" <<'PY'
import struct, sys, zlib
body = b"all header fields\n"
header = b"\x1f\x8b\x08\x1e" + struct.pack("<I", 0) + b"\x00\x03"
header += struct.pack("<H", 6) + b"AB\x02\x00xy" + b"name\x00" + b"comment\x00"
header += struct.pack("<H", zlib.crc32(header) & 0xFFFF)
c = zlib.compressobj(9, zlib.DEFLATED, -15)
deflated = c.compress(body) + c.flush()
open(sys.argv[1], "wb").write(header + deflated + struct.pack("<II", zlib.crc32(body), len(body)))
PY

# --- partition tables ------------------------------------------------------------------------
p="$corpus/partition_table"
label() {  # label <image> <sectors> <sfdisk script>: writes a disk label into a fresh image
  rm -f "$1"
  truncate -s $(($2 * 512)) "$1"
  printf '%s\n' "$3" | sfdisk --quiet --no-reread --no-tell-kernel "$1" >/dev/null
}
label "$work/mbr2" 64 $'label: dos\nlabel-id: 0x12345678\nstart=1, size=8, type=83, bootable\nstart=9, size=40, type=83'
head -c 512 "$work/mbr2" >"$p/mbr-two.img"
label "$work/mbr4" 64 $'label: dos\nlabel-id: 0x12345678\nstart=1, size=8, type=c\nstart=9, size=8, type=83\nstart=17, size=8, type=82\nstart=25, size=8, type=83'
head -c 512 "$work/mbr4" >"$p/mbr-four.img"
label "$work/mbr-gap" 64 $'label: dos\nlabel-id: 0x12345678\nstart=1, size=8, type=83\nstart=9, size=0, type=0\nstart=17, size=8, type=83'
head -c 512 "$work/mbr-gap" >"$p/mbr-slot-gap.img"
label "$work/mbr-ee" 64 $'label: dos\nlabel-id: 0x12345678\nstart=1, size=8, type=ee\nstart=9, size=8, type=83'
head -c 512 "$work/mbr-ee" >"$p/mbr-ee-beside.img"
gpt_script=$'label: gpt\nlabel-id: 01234567-89AB-CDEF-0123-456789ABCDEF\ntable-length: 4\nfirst-lba: 3\n'
gpt_script+=$'start=3, size=8, type=L, uuid=11111111-1111-1111-1111-111111111111, name="boot"\n'
gpt_script+=$'start=11, size=40, type=L, uuid=22222222-2222-2222-2222-222222222222, name="root"'
label "$work/gpt" 64 "$gpt_script"
head -c 1536 "$work/gpt" >"$p/gpt-two.img"

# --- whole disk images: a label and the firmware filesystem in its second partition ----------
w="$corpus/whole_run"
squash "$work/root.sqfs" -noI -noD -noF
squash "$work/root-gzip.sqfs" -comp gzip
disk() {  # disk <out> <filesystem> <gpt|dos>
  local fs_sectors=$((($(stat -c %s "$2") + 511) / 512))
  local total=$((16 + fs_sectors))
  if [ "$3" = gpt ]; then
    label "$1" "$total" $'label: gpt\nlabel-id: 01234567-89AB-CDEF-0123-456789ABCDEF\ntable-length: 4\nfirst-lba: 3\n'"start=3, size=2, type=L, uuid=11111111-1111-1111-1111-111111111111"$'\n'"start=5, size=$fs_sectors, type=L, uuid=22222222-2222-2222-2222-222222222222"
    dd if="$2" of="$1" bs=512 seek=5 conv=notrunc status=none
  else
    label "$1" "$total" $'label: dos\nlabel-id: 0x12345678\nstart=1, size=2, type=83\n'"start=3, size=$fs_sectors, type=83"
    dd if="$2" of="$1" bs=512 seek=3 conv=notrunc status=none
  fi
  # The backup GPT at the disk's end is never read; dropping it keeps the seed small.
  truncate -s $(((5 + fs_sectors) * 512)) "$1"
}
disk "$w/mbr-uncompressed.img" "$work/root.sqfs" dos
disk "$w/gpt-uncompressed.img" "$work/root.sqfs" gpt
disk "$w/mbr-gzip.img" "$work/root-gzip.sqfs" dos

# --- path escaping -------------------------------------------------------------------------
e="$corpus/escape_path"
printf 'images/firmware.img.gz' >"$e/plain"
printf 'a "quoted" \x27single\x27 back\\slash' >"$e/quotes"
printf 'tab\there\nline\rcr\0nul' >"$e/controls"
printf 'caf\xc3\xa9 e\xcc\x81 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80' >"$e/scripts"
printf 'nbsp\xc2\xa0shy\xc2\xadzwsp\xe2\x80\x8bdel\x7fpua\xee\x80\x80c1\xc2\x85' >"$e/invisible"
printf 'vs\xef\xb8\x8f zwj\xe2\x80\x8d tag\xf3\xa0\x80\x81 unassigned\xf0\xaf\xbf\xbf' >"$e/format"

ls -l "$corpus"/*/ | awk '$5 > 16384 {print "large seed: " $0}'
echo "seeds written to $corpus"
