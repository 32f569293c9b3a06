#!/usr/bin/env bash
# Soak run: the program polls the terminal simulator every 100 ms while the terminal records a
# weighing every second, for a long time (30 minutes by default). Prints the program's resident
# memory at 5 minutes and at the end, its CPU share over the run, and checks that every weighing
# the terminal recorded while the program ran is in the table exactly once, with the weight,
# date-time and component the terminal's ground-truth file gives it. Not part of the test run.
#
#   bench/soak.sh [build dir] [minutes]        default: build 30
#
# Needs kdm and kdm-terminal-sim built in the build folder, socat and python3. The program runs on
# the offscreen platform unless DISPLAY is set. Exit status 0 when every weighing is stored once
# and right; the work folder is then removed, else kept for a look.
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
passed=""
stop_all() {
  [ -n "$kdm_pid" ] && kill -TERM "$kdm_pid" 2>/dev/null || true
  kill -TERM "$sim_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  if [ -n "$passed" ]; then
    rm -rf "$work"
  else
    echo "soak: the work folder $work is kept" >&2
  fi
}
trap stop_all EXIT

# Rows in the table, read without a lock the program would wait for; 0 while there is no table.
stored_rows() {
  python3 - "$1" <<'PY'
import sqlite3, sys
try:
    db = sqlite3.connect(f"file:{sys.argv[1]}?mode=ro", uri=True)
    print(db.execute("SELECT count(*) FROM weights_data").fetchone()[0])
except sqlite3.Error:
    print(0)
PY
}

# Every weighing numbered first..last in the ground-truth file is stored exactly once, with the
# terminal's weight (bit for bit: both are the terminal's single widened), date-time and component;
# a correction line gives the weighing's weight from then on.
check_against_truth() {
  python3 - "$@" <<'PY'
import json, sqlite3, sys
db_path, truth_path, first, last = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
truth = {}
with open(truth_path, encoding="utf-8") as lines:
    for line in lines:
        if not line.endswith("\n"):
            break  # still being written
        record = json.loads(line)
        truth[record["number"]] = record
db = sqlite3.connect(f"file:{db_path}?mode=ro", uri=True)
stored = {}
for number, date_time, weight, component in db.execute(
        "SELECT ID, DateTime, Weight, Component FROM weights_data WHERE ID BETWEEN ? AND ?",
        (first, last)):
    stored.setdefault(number, []).append((date_time, weight, component))
faults = []
for number in range(first, last + 1):
    rows = stored.get(number, [])
    recorded = truth.get(number)
    if recorded is None:
        faults.append(f"weighing {number} is not in the ground-truth file")
    elif len(rows) != 1:
        faults.append(f"weighing {number} is stored {len(rows)} times")
    elif rows[0] != (recorded["datetime"], recorded["weight"], recorded["component"]):
        date_time, weight, component = rows[0]
        faults.append(f"weighing {number} stored as {date_time}, {weight!r}, component "
                      f"{component}; the terminal's: {recorded['datetime']}, "
                      f"{recorded['weight']!r}, component {recorded['component']}")
expected = last - first + 1
print(f"soak: weighings {first}..{last} recorded: {expected}; "
      f"stored once and right: {expected - len(faults)}")
for fault in faults[:25]:
    print(f"soak:   {fault}", file=sys.stderr)
if len(faults) > 25:
    print(f"soak:   ... and {len(faults) - 25} more", file=sys.stderr)
sys.exit(1 if faults else 0)
PY
}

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
db="$work/db/weights_data.DB"
(cd "$work" && exec ./kdm) >"$work/kdm.out" 2>&1 &
kdm_pid=$!
# Collecting shows as a stored row (the table file alone is made at every start, collecting or not).
for _ in $(seq 60); do
  kill -0 "$kdm_pid" 2>/dev/null || break
  [ "$(stored_rows "$db")" -gt 0 ] && break
  sleep 0.5
done
if ! kill -0 "$kdm_pid" 2>/dev/null || [ "$(stored_rows "$db")" -eq 0 ]; then
  echo "soak: the program did not start collecting" >&2
  cat "$work/kdm.out" >&2
  [ -f "$work/log.txt" ] && tail -n 20 "$work/log.txt" >&2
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
# Every 5 minutes after that, so that a slow growth shows apart from the first fill of the
# console's lines and the caches.
elapsed=5
while [ "$elapsed" -lt "$minutes" ]; do
  step=$((minutes - elapsed < 5 ? minutes - elapsed : 5))
  sleep $((step * 60))
  elapsed=$((elapsed + step))
  kill -0 "$kdm_pid" || { echo "soak: the program stopped" >&2; exit 1; }
  if [ "$elapsed" -lt "$minutes" ]; then
    echo "soak: resident memory at $elapsed minutes: $(rss_kib) KiB"
  fi
done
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
# The simulator answers every request: any outage here is one the program made up.
echo "soak: link down logged $(grep -c 'Connection status: no response' "$work/log.txt" || true) times"
grep 'Link statistics' "$work/log.txt" | tail -n 1 | sed 's/^/soak: /' || true

check_against_truth "$db" "$work/truth.jsonl" "$first_number" "$last_number" ||
  { echo "soak: FAILED: weighings missing, stored twice or stored wrong" >&2; exit 1; }
echo "soak: every weighing stored once and right"
passed=1
