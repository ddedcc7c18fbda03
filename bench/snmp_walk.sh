#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# morv-snmp against net-snmp's tools over snmpd's MIB-2 on loopback, in a private network namespace:
# `morv-snmp walk -v1` against `snmpwalk -v1`, and `morv-snmp bulkwalk` against `snmpbulkwalk -v2c`
# with repetitions 10 and 50, the two tools alternating run by run in one go, so both meet the same
# load. Prints the median wall time of each side and their ratio (below 1: morv-snmp is faster), and
# with --syscalls the system calls per request of each side (strace -c -f).
#
# Usage: bench/snmp_walk.sh [BUILD_DIR] [--runs N] [--syscalls]
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build" runs=15 syscalls=0
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --syscalls) syscalls=1; shift ;;
    -h|--help) sed -n '2,8p' "$0"; exit 0 ;;
    *) build="$1"; shift ;;
  esac
done
morv_snmp="$build/bin/morv-snmp"
[ -x "$morv_snmp" ] || { echo "snmp_walk.sh: $morv_snmp is not built" >&2; exit 69; }
command -v snmpd >/dev/null 2>&1 || [ -x /usr/sbin/snmpd ] || { echo "snmp_walk.sh: snmpd is not installed" >&2; exit 69; }

if [ "${MORV_BENCH_INSIDE:-}" != 1 ]; then
  exec env MORV_BENCH_INSIDE=1 "$here/scripts/netns-run" "$0" "$build" --runs "$runs" \
    $([ "$syscalls" = 1 ] && echo --syscalls)
fi

dir="$(mktemp -d)"
trap 'kill "$agent" 2>/dev/null; wait 2>/dev/null; rm -rf "$dir"' EXIT
mkdir -p "$dir/persist"
cat >"$dir/snmpd.conf" <<CONF
agentAddress udp:127.0.0.1:161
rocommunity public 127.0.0.1
CONF
export MIBS= MIBDIRS=/nonexistent SNMPCONFPATH="$dir" SNMP_PERSISTENT_DIR="$dir/persist"
/usr/sbin/snmpd -f -C -r -c "$dir/snmpd.conf" -Lf "$dir/snmpd.log" &
agent=$!
for _ in $(seq 100); do
  snmpget -v1 -c public -t 0.2 -r 0 127.0.0.1 1.3.6.1.2.1.1.1.0 >/dev/null 2>&1 && break
  sleep 0.1
done

root=1.3.6.1.2.1
objects=$(snmpwalk -v1 -c public -On 127.0.0.1 "$root" | wc -l)
echo "snmpd's MIB-2 on 127.0.0.1: $objects objects; $runs runs of each side, alternating"

# Median of the numbers on standard input.
median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
# Wall seconds of one run of the command (output discarded).
seconds() { local start end; start=$(date +%s.%N); "$@" >/dev/null; end=$(date +%s.%N); echo "$end - $start" | bc -l; }

# compare NAME -- OURS... -- THEIRS...
compare() {
  local name="$1"; shift
  local ours=() theirs=()
  local args=("$@") mode=0
  for a in "${args[@]}"; do
    if [ "$a" = -- ]; then mode=$((mode + 1)); continue; fi
    if [ $mode -eq 1 ]; then ours+=("$a"); else theirs+=("$a"); fi
  done
  : >"$dir/ours" ; : >"$dir/theirs"
  for ((run = 0; run < runs; run++)); do
    seconds "${ours[@]}" >>"$dir/ours"
    seconds "${theirs[@]}" >>"$dir/theirs"
  done
  local o t
  o=$(median <"$dir/ours") t=$(median <"$dir/theirs")
  printf '  %-34s morv-snmp %7.1f ms   net-snmp %7.1f ms   ratio %.2f\n' "$name" \
    "$(echo "$o * 1000" | bc -l)" "$(echo "$t * 1000" | bc -l)" "$(echo "$o / $t" | bc -l)"
  if [ "$syscalls" = 1 ]; then
    for side in ours theirs; do
      local -n cmd=$side
      strace -c -f -o "$dir/strace" "${cmd[@]}" >/dev/null
      # Every request is one datagram sent, so the sends count the requests.
      local calls sends
      calls=$(awk '$NF == "total" { print $(NF-2) }' "$dir/strace")
      sends=$(awk '$NF ~ /^(sendto|sendmsg|sendmmsg)$/ { s += $4 } END { print s + 0 }' "$dir/strace")
      printf '    %-8s %6d system calls, %5d sends: %.1f per request\n' "$side" "$calls" "$sends" \
        "$(echo "$calls / $sends" | bc -l)"
    done
  fi
}

compare "walk -v1" -- "$morv_snmp" walk 127.0.0.1 "$root" -- snmpwalk -v1 -c public -On 127.0.0.1 "$root"
for r in 10 50; do
  compare "bulkwalk -v2c, repetitions $r" -- "$morv_snmp" --repetitions "$r" bulkwalk 127.0.0.1 "$root" \
    -- snmpbulkwalk -v2c -c public -On -Cr"$r" 127.0.0.1 "$root"
done
