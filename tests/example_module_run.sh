#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Loads the example client module into morv, offscreen, inside a private network namespace with
# snmpd (on 127.0.0.1:161) and snmptrap as its peers: the module must write the agent's sysDescr and
# the trap it receives into morv's log. Run it under scripts/netns-run.
# Usage: example_module_run.sh MORV MODULE.so
set -uo pipefail

morv="$1" module="$2"
if ip -o link show | grep -qv ': lo:'; then
  echo "example_module_run.sh: run it under scripts/netns-run (only loopback may be visible)" >&2
  exit 2
fi
dir="$(mktemp -d)"
pids=()
# shellcheck disable=SC2317 # run by the trap
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$dir"; }
trap cleanup EXIT

printf 'agentAddress udp:127.0.0.1:161\nrocommunity public 127.0.0.1\nsysDescr example module agent\n' >"$dir/snmpd.conf"
MIBS="" MIBDIRS=/nonexistent SNMPCONFPATH="$dir" SNMP_PERSISTENT_DIR="$dir" \
  /usr/sbin/snmpd -f -C -r -c "$dir/snmpd.conf" -Lf "$dir/snmpd.log" &
pids+=($!)
for _ in $(seq 100); do
  MIBS="" snmpget -v1 -c public -t 0.3 -r 0 127.0.0.1 .1.3.6.1.2.1.1.1.0 >/dev/null 2>&1 && break
  sleep 0.1
done

# The module comes from the folder of the user's modules, as a user installs one.
mkdir -p "$dir/data/morv/modules"
install -m 0644 "$module" "$dir/data/morv/modules/"
XDG_DATA_HOME="$dir/data" QT_QPA_PLATFORM=offscreen MORV_EXAMPLE_AGENT=127.0.0.1 \
  "$morv" 2>"$dir/morv.err" >/dev/null &
pids+=($!)

wait_for() { # TEXT: waits (at most 20 s) for TEXT in morv's standard error
  for _ in $(seq 200); do
    grep -qF -- "$1" "$dir/morv.err" && return 0
    kill -0 "${pids[1]}" 2>/dev/null || break
    sleep 0.1
  done
  echo "FAIL: morv's log has no '$1':" >&2
  cat "$dir/morv.err" >&2
  return 1
}
rc=0
wait_for "morv: module morv-module-example 1.0 loaded from" || rc=1
wait_for "morv-module-example: sysDescr of 127.0.0.1: example module agent" || rc=1
MIBS="" snmptrap -v1 -c public 127.0.0.1:162 1.3.6.1.4.1.8072.9 127.0.0.1 6 17 0 \
  .1.3.6.1.2.1.1.5.0 s example || rc=1
wait_for "morv-module-example: trap from 127.0.0.1: enterprise .1.3.6.1.4.1.8072.9, generic 6, specific 17" || rc=1
[ "$rc" -eq 0 ] && { echo "the example module ran in morv:"; grep -F "module" "$dir/morv.err"; }
exit "$rc"
