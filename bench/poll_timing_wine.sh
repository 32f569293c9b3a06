#!/usr/bin/env bash
# poll_timing of the Windows build under Wine: the benchmark polls COM1 with the Win32 serial port
# (its reader thread and the queue to the main thread included), the Wine prefix maps COM1 to the
# program's end of a socat pty pair, and the Linux simulator serves the other end. The same
# figures as bench/poll_timing on Linux: a reply handled 20 ms after its last byte, a missing one
# 95 ms after the request, the CPU share while polling every 100 ms.
#
#   bench/poll_timing_wine.sh [cpu-seconds]      (default 30)
#
# Builds poll_timing.exe in build-windows/ and the simulator in build/ when missing; runs in its
# own prefix (build-windows/wineprefix-bench).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

./scripts/windows-build --target poll_timing >/dev/null
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target kdm-terminal-sim >/dev/null

work="$root/build-windows/poll-timing"
rm -rf "$work"
mkdir -p "$work"
export KDM_WINEPREFIX="$root/build-windows/wineprefix-bench"
export WINEPREFIX="$KDM_WINEPREFIX"
run="$root/scripts/wine-run"

sim_pid=""
cleanup() {
  [ -z "$sim_pid" ] || kill -TERM "$sim_pid" 2>/dev/null || true
  wineserver -k >/dev/null 2>&1 || true
}
trap cleanup EXIT

KDM_TERMINAL_SIM="$root/build/tools/terminal-sim/kdm-terminal-sim" \
  tools/terminal-sim/sim-pair --dir "$work/link" --no-stdin -- --seed 1 \
  >"$work/sim.out" 2>"$work/sim.log" &
sim_pid=$!
for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
device="$(readlink -f "$(head -n 1 "$work/sim.out")")"
[ -n "$device" ] || { echo "poll_timing_wine: the simulator did not start" >&2; exit 1; }

"$run" reg add 'HKLM\Software\Wine\Ports' /v COM1 /d "$device" /f >/dev/null
wineserver -k || true
wineserver -w || true

# The simulator's control FIFO, as the Windows program sees it through drive Z:.
export KDM_SIM_CONTROL="Z:${work//\//\\}\\link\\control"
echo "poll_timing_wine: COM1 = $device, Wine $(wine --version)"
"$run" "$root/build-windows/poll_timing.exe" "$@"
