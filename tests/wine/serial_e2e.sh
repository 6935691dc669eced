#!/usr/bin/env bash
# tarvo-cli.exe under wine on COM1, which wine maps to the pseudo-terminal of tarvo-sim --demo:
# wine's serial layer end to end. Wine sets the line through tcsetattr, and a Linux
# pseudo-terminal refuses even parity once it has been asked for it ("err:comm:
# set_line_control tcsetattr error 'Invalid argument'" in WINEDEBUG=+comm): the first open of
# a fresh pty works, a second one is refused with the box of the line settings.
# Usage: serial_e2e.sh WINE64 TARVO_CLI_EXE TARVO_SIM WORK_FOLDER
set -euo pipefail
wine=$1 cli=$2 sim=$3 work=$4
if [ ! -x "$sim" ]; then
  echo "skipped, no Linux tarvo-sim at $sim (the plain build makes it)"
  exit 0
fi
mkdir -p "$work"
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver=$(dirname "$wine")/wineserver64
[ -x "$wineserver" ] || wineserver=wineserver
if [ ! -f "$WINEPREFIX/system.reg" ]; then "$wine" wineboot --init >/dev/null 2>&1; fi
# Wine makes dosdevices/com1 from this key at its start, over any link put there by hand.
"$wine" reg add 'HKLM\Software\Wine\Ports' /v COM1 /d "$work/bus" /f >/dev/null 2>&1
"$wineserver" -k || true

sim_pid=
start_sim() {
  rm -f "$work/bus"
  "$sim" --demo --link "$work/bus" >"$work/sim.out" 2>&1 &
  sim_pid=$!
  for _ in $(seq 100); do [ -L "$work/bus" ] && return 0; sleep 0.05; done
  echo "tarvo-sim made no $work/bus"; return 1
}
stop_sim() { if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi; sim_pid=; }
trap 'stop_sim; "$wineserver" -k 2>/dev/null || true' EXIT

. "$(dirname "$0")/expect.sh"

start_sim
expect "hallo on a fresh pty" 0 "OK" hallo --port 1 --baud 2400
expect "a second open of the pty is refused by its parity" 1 "line settings: " hallo --port 1 --baud 2400
stop_sim
start_sim
expect "readout of the temperature converter" 0 "1/3	External temperature	21.2 " \
  read 21040117-PLM-30-0 --port 1 --baud 2400
exit $failed
