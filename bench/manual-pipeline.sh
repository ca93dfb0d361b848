#!/usr/bin/env bash
# The way people answer "what is in this image?" without fwreport: decompress to a temporary file,
# find the second partition with sfdisk, cut it out with dd and extract the metadata with unsquashfs.
set -euo pipefail
image=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
gzip -dc "$image" > "$tmp/disk.img"
start=$(sfdisk -J "$tmp/disk.img" | python3 -c 'import json,sys; print(json.load(sys.stdin)["partitiontable"]["partitions"][1]["start"])')
dd if="$tmp/disk.img" of="$tmp/root.sqfs" bs=512 skip="$start" status=none
unsquashfs -q -n -d "$tmp/root" "$tmp/root.sqfs" \
  /etc/openwrt_release /lib/talvo >/dev/null 2>&1 || true
cat "$tmp"/root/etc/openwrt_release "$tmp"/root/lib/talvo/release 2>/dev/null || true
