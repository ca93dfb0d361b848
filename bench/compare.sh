#!/usr/bin/env bash
# Runs fwreport side by side with the usual decompressors and the manual pipeline on every image that
# bench/make-images.sh made, alternating the commands round by round, and prints per image the median
# over the rounds of fwreport's time divided by each command's time in the same round (below 1: fwreport
# is faster), the median and fastest wall times, each command's peak RSS and fwreport's instruction count.
#
# Usage: bench/compare.sh [BENCH_DIR] [ROUNDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-${FWREPORT_BENCH_DIR:-${TMPDIR:-/tmp}/fwreport-bench}}
rounds=${2:-11}
fwreport=${FWREPORT:-$root/build-release/src/main/fwreport}
"$root/tools/install-deps.sh" --bench
if [ -z "${FWREPORT:-}" ]; then  # an incremental build, so the binary always matches the sources
  cmake -S "$root" -B "$root/build-release" -DCMAKE_BUILD_TYPE=Release -DFWREPORT_TESTS=OFF >/dev/null
  cmake --build "$root/build-release" --target fwreport -j"$(nproc)" >/dev/null
fi

names=(fwreport gzip pigz libdeflate manual)
command_for() {  # name image
  case $1 in
    fwreport) echo "\"$fwreport\" \"$2\" >/dev/null" ;;
    gzip) echo "gzip -dc \"$2\" >/dev/null" ;;
    pigz) echo "pigz -dc \"$2\" >/dev/null" ;;
    libdeflate) echo "libdeflate-gunzip -c \"$2\" >/dev/null" ;;
    manual) echo "bash \"$root/bench/manual-pipeline.sh\" \"$2\" >/dev/null" ;;
  esac
}
now_ns() { date +%s%N; }

for image in "$dir"/*.img.gz; do
  [ -e "$image" ] || { echo "no images in $dir: run bench/make-images.sh first" >&2; exit 1; }
  echo "== $(basename "$image"): $(du -h "$image" | cut -f1) compressed, $(gzip -l "$image" | awk 'NR==2{printf "%.1f MiB", $2/1048576}') decompressed (mod 4 GiB)"
  declare -A ratios=()
  for ((r = 0; r < rounds; r++)); do
    declare -A t=()
    for n in "${names[@]}"; do
      cmd=$(command_for "$n" "$image")
      s=$(now_ns); bash -c "$cmd"; e=$(now_ns)
      t[$n]=$((e - s))
    done
    for n in "${names[@]}"; do
      ratios[$n]+="$(awk -v a="${t[fwreport]}" -v b="${t[$n]}" 'BEGIN{printf "%.4f", a/b}') "
      ratios[${n}_ms]+="$(awk -v a="${t[$n]}" 'BEGIN{printf "%.2f", a/1e6}') "
    done
  done
  median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{v[NR]=$1} END{print v[int((NR+1)/2)]}'; }
  printf '  %-11s %22s %16s %16s %14s\n' command "fwreport ÷ command" "median wall ms" "fastest wall ms" "peak RSS"
  for n in "${names[@]}"; do
    cmd=$(command_for "$n" "$image")
    rss=$(/usr/bin/time -f '%M' bash -c "$cmd" 2>&1 >/dev/null | tail -n1)
    printf '  %-11s %22s %16s %16s %10s KiB\n' "$n" "$(echo "${ratios[$n]}" | median)" \
      "$(echo "${ratios[${n}_ms]}" | median)" "$(echo "${ratios[${n}_ms]}" | tr ' ' '\n' | grep -v '^$' | sort -g | head -n1)" "$rss"
  done
  insns=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$fwreport" "$image" 2>&1 >/dev/null |
    awk '/Collected/ {print $NF}')
  printf '  fwreport instructions (callgrind): %s\n' "$insns"
  unset ratios
done
