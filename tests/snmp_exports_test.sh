#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The installed libmorv-snmp exports exactly the functions that the installed headers declare, each
# under the library's symbol version, and carries none of the test switches.
# Usage: snmp_exports_test.sh BUILD_DIR GCC
set -uo pipefail

build="$1" cc="$2"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$dir/prefix" >/dev/null || { echo "FAIL: cmake --install" >&2; exit 1; }
library=$(find "$dir/prefix" -name 'libmorv-snmp.so.[0-9]*' -type f | head -n 1)
[ -n "$library" ] || { echo "FAIL: libmorv-snmp.so.N is not installed" >&2; exit 1; }
mapfile -t headers < <(find "$dir/prefix/include" -name '*.h' | sort)
[ ${#headers[@]} -gt 0 ] || { echo "FAIL: no header is installed" >&2; exit 1; }

# Every function the installed headers declare, as the C compiler reads them (-aux-info writes one
# line per declaration, after a comment naming the file it is in): only those of installed files.
: >"$dir/declared"
for header in "${headers[@]}"; do
  printf '#include "%s"\n' "$header" >"$dir/include.c"
  "$cc" -std=c11 -fsyntax-only -aux-info "$dir/aux" "$dir/include.c" \
    || { fail "$(basename "$header") does not compile as C"; continue; }
  grep -F "/* $dir/prefix/include/" "$dir/aux" \
    | sed -E 's|^/\*[^*]*\*/ *||; s|^[^(]*[ *]([A-Za-z_][A-Za-z0-9_]*) \(.*|\1|' >>"$dir/declared"
done
sort -u -o "$dir/declared" "$dir/declared"
[ -s "$dir/declared" ] || fail "the installed headers declare no function"

# The defined dynamic symbols, without the version node itself (type A).
nm -D --defined-only "$library" | awk '$2 != "A" { print $3 }' >"$dir/dynamic"
# (Read from a process substitution, not a pipe: a loop at a pipe's end runs in a subshell, whose
# failures would never reach the count.)
while read -r symbol; do
  fail "$symbol is exported without the version MORV_SNMP_1 or MORV_SNMP_2"
done < <(grep -Ev '@@MORV_SNMP_[12]$' "$dir/dynamic")
# A module linked against the first interface finds every function it knew under the version it
# was linked with: the SNMPv1 functions stay in MORV_SNMP_1, and only additions are MORV_SNMP_2.
for symbol in InitSNMPModule FinalSNMPModule OVSnmpInit OVSnmpDone OVSnmpSend OVSnmpReceive \
    OVSnmpTrapInit OVSnmpTrapDone OVSnmpTrapSocketError MorvCreateWindow MemBlockAlloc; do
  grep -qx "$symbol@@MORV_SNMP_1" "$dir/dynamic" || fail "$symbol is not under MORV_SNMP_1"
done
grep -qx 'OVSnmpSendVersion@@MORV_SNMP_2' "$dir/dynamic" || fail "OVSnmpSendVersion is not under MORV_SNMP_2"
grep -A1 'Name: MORV_SNMP_2' <<<"$(readelf -V "$library")" | grep -q 'Parent 1: MORV_SNMP_1' \
  || fail "MORV_SNMP_2 does not inherit MORV_SNMP_1"
sed 's/@.*//' "$dir/dynamic" | sort -u >"$dir/exported"

if ! cmp -s "$dir/declared" "$dir/exported"; then
  fail "the exported symbols are not the declared functions (< declared only, > exported only):"
  diff "$dir/declared" "$dir/exported" | grep '^[<>]' >&2
fi

# The whole symbol table (the build is not stripped): no test switch is in the library at all.
nm "$library" >"$dir/symbols" 2>&1
grep -q ' [Tt] OVSnmpInit$' "$dir/symbols" || fail "the library has no symbol table to check"
if grep -E 'ForTesting|MemBlockFailNextAllocations' "$dir/symbols" >&2; then
  fail "test switches are in the shipped library"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "libmorv-snmp exports the $(wc -l <"$dir/exported") functions its installed headers declare"
