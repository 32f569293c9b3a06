#!/usr/bin/env bash
# The cable of the Win32 serial port's test under Wine: a socat pty pair whose two ends the Wine
# prefix maps as COM1 and COM2 (HKLM\Software\Wine\Ports), so a Windows program holds both ends.
#   wine_com_ports.sh start <folder>   starts socat, maps the ports, restarts the prefix's server
#   wine_com_ports.sh stop <folder>    stops socat again
# The prefix is KDM_WINEPREFIX (scripts/wine-run); `wineserver -k` ends every program in it, so
# it must be a prefix of its own.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
action="$1"
folder="$2"
mkdir -p "$folder"
pidfile="$folder/socat.pid"

case "$action" in
  start)
    [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null || true
    rm -f "$folder/com1" "$folder/com2"
    # Its own session and no inherited output, so CTest does not wait for it to end.
    setsid socat pty,raw,echo=0,link="$folder/com1" pty,raw,echo=0,link="$folder/com2" \
      </dev/null >/dev/null 2>&1 &
    echo $! >"$pidfile"
    for _ in $(seq 100); do
      [ -e "$folder/com1" ] && [ -e "$folder/com2" ] && break
      sleep 0.05
    done
    com1="$(readlink -f "$folder/com1")"
    com2="$(readlink -f "$folder/com2")"
    "$root/scripts/wine-run" reg add 'HKLM\Software\Wine\Ports' /v COM1 /d "$com1" /f >/dev/null
    "$root/scripts/wine-run" reg add 'HKLM\Software\Wine\Ports' /v COM2 /d "$com2" /f >/dev/null
    # Wine reads the port map when its server starts.
    WINEPREFIX="${KDM_WINEPREFIX}" wineserver -k || true
    WINEPREFIX="${KDM_WINEPREFIX}" wineserver -w || true
    echo "COM1=$com1 COM2=$com2"
    ;;
  stop)
    [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null || true
    rm -f "$pidfile"
    ;;
esac
