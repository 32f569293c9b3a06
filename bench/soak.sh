#!/usr/bin/env bash
# Soak run: the program polls the terminal simulator every 100 ms while the terminal records a
# weighing every second, for a long time (30 minutes by default). Prints the program's resident
# memory at 5 minutes and at the end, its CPU share over the run, and checks that every weighing
# the terminal recorded while the program ran is in the table exactly once. Not part of the test
# run.
#
#   bench/soak.sh [build dir] [minutes]        default: build 30
#
# Needs kdm and kdm-terminal-sim built in the build folder, socat and sqlite3. The program runs on
# the offscreen platform unless DISPLAY is set. Exit status 0 when every weighing is stored once.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
minutes="${2:-30}"
[ "$minutes" -ge 6 ] || { echo "soak: at least 6 minutes" >&2; exit 2; }

work="$(mktemp -d /tmp/kdm-soak.XXXXXX)"
echo "soak: working in $work"
cp -f "$build/kdm" "$work/kdm"

sim_out="$work/sim-pair.out"
KDM_TERMINAL_SIM="$build/tools/terminal-sim/kdm-terminal-sim" \
  "$root/tools/terminal-sim/sim-pair" --dir "$work/link" --no-stdin -- \
  --truth "$work/truth.jsonl" --schedule 1000 --counter 1000 --seed 12 \
  >"$sim_out" 2>"$work/sim-pair.log" &
sim_pid=$!
kdm_pid=""
stop_all() {
  [ -n "$kdm_pid" ] && kill -TERM "$kdm_pid" 2>/dev/null || true
  kill -TERM "$sim_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap stop_all EXIT

for _ in $(seq 100); do
  [ -s "$sim_out" ] && break
  sleep 0.1
done
device="$(head -n 1 "$sim_out")"
[ -n "$device" ] || { echo "soak: the simulator did not start" >&2; cat "$work/sim-pair.log" >&2; exit 1; }

# AllowMultiple: another program instance on the machine (a demo, a test) must not stop this one.
printf '[Settings]\nComport=0\nAutoscan=1\nSendInterval=100\nAllowMultiple=1\n[Ports]\nCOM1=%s\n' \
  "$device" >"$work/kdm.ini"

[ -n "${DISPLAY:-}" ] || export QT_QPA_PLATFORM=offscreen
# Every weighing the terminal counted before the program's first reply is taken on start-up from
# the ring; the check starts with the first weighing recorded after the program came up.
(cd "$work" && exec ./kdm) >"$work/kdm.out" 2>&1 &
kdm_pid=$!
sleep 5
if ! kill -0 "$kdm_pid" 2>/dev/null || [ ! -f "$work/db/weights_data.DB" ]; then
  echo "soak: the program did not start collecting" >&2
  cat "$work/kdm.out" >&2
  exit 1
fi
first_number="$(tail -n 1 "$work/truth.jsonl" | sed -E 's/.*"number":([0-9]+).*/\1/')"

ticks="$(getconf CLK_TCK)"
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$kdm_pid/stat"; }
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$kdm_pid/status"; }

start_ticks="$(cpu_ticks)"
start_time="$(date +%s.%N)"
sleep $((5 * 60 - 5))
rss5="$(rss_kib)"
echo "soak: resident memory at 5 minutes: $rss5 KiB"
sleep $(((minutes - 5) * 60))
kill -0 "$kdm_pid" || { echo "soak: the program stopped" >&2; exit 1; }
rss_end="$(rss_kib)"
end_ticks="$(cpu_ticks)"
end_time="$(date +%s.%N)"
last_number="$(tail -n 1 "$work/truth.jsonl" | sed -E 's/.*"number":([0-9]+).*/\1/')"

# Let the program read the last weighings, then stop it as the operator would.
sleep 5
kill -TERM "$kdm_pid"
wait "$kdm_pid" || true
kdm_pid=""

cpu="$(awk -v t0="$start_time" -v t1="$end_time" -v c0="$start_ticks" -v c1="$end_ticks" \
  -v hz="$ticks" 'BEGIN { printf "%.2f", 100 * (c1 - c0) / hz / (t1 - t0) }')"
echo "soak: resident memory at $minutes minutes: $rss_end KiB"
echo "soak: CPU share over the run: $cpu % of one core"

db="$work/db/weights_data.DB"
expected=$((last_number - first_number + 1))
stored="$(sqlite3 "$db" "SELECT count(DISTINCT ID) FROM weights_data WHERE ID BETWEEN $first_number AND $last_number")"
rows="$(sqlite3 "$db" "SELECT count(*) FROM weights_data WHERE ID BETWEEN $first_number AND $last_number")"
echo "soak: weighings $first_number..$last_number recorded: $expected; distinct stored: $stored; rows: $rows"
if [ "$stored" -eq "$expected" ] && [ "$rows" -eq "$expected" ]; then
  echo "soak: every weighing stored once"
else
  echo "soak: FAILED: weighings missing or stored twice" >&2
  exit 1
fi
