#!/usr/bin/env bash
# tarvo-cli.exe against tarvo-sim.exe over the TCP gateway, both under wine: what a Windows
# user without hardware tries first (hallo, search, a readout).
# Usage: gateway_e2e.sh WINE64 TARVO_CLI_EXE TARVO_SIM_EXE WORK_FOLDER (WINEPREFIX set)
set -euo pipefail
wine=$1 cli=$2 sim=$3 work=$4
mkdir -p "$work"
"$wine" "$sim" --demo --tcp 0 >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true' EXIT
device=
for _ in $(seq 200); do
  device=$(grep -m1 -o '^tcp:127\.0\.0\.1:[0-9]*' "$work/sim.out" || true)
  [ -n "$device" ] && break
  sleep 0.05
done
if [ -z "$device" ]; then echo "FAILED: tarvo-sim.exe named no gateway:"; cat "$work/sim.err"; exit 1; fi
# Wine's console programs end their lines with CR LF.
device=${device%$'\r'}

. "$(dirname "$0")/expect.sh"

expect "hallo over the gateway" 0 "OK" hallo --device "$device" --baud 2400
expect "search over the gateway" 0 "5 devices found" search --device "$device" --baud 2400 --timing fast
expect "readout over the gateway" 0 "External temperature" read 21040117-PLM-30-0 --device "$device" --baud 2400
# The database of readings, as a Windows laptop keeps them: written, then read back.
cd "$work"
rm -f readings.db
expect "the version names SQLite" 0 "(SQLite 3." --version
expect "read-bus into a database" 0 "5 of 5 devices read" \
  read-bus --search --sqlite readings.db --device "$device" --baud 2400 --timing fast
expect "history of the database" 0 "45712309-QQX-20-4" history readings.db --meter 45712309
exit $failed
