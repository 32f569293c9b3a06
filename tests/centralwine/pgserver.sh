#!/usr/bin/env bash
# A private PostgreSQL server on loopback TCP for the QPSQL driver test, started and stopped by
# CTest (a fixture): the Windows build's test runs under Wine, which has no Unix sockets, so the
# driver reaches the server on 127.0.0.1 with a password from a pgpass file. The cluster is made
# by the tests' one starter, tests/support/pgcluster.sh.
#   pgserver.sh start DIR [tls]   cluster in a temporary folder, DIR/port, DIR/pgpass
#   pgserver.sh stop DIR          server stopped, its folder removed
set -euo pipefail
action="$1"
dir="$2"
tls="${3:-}"
pgcluster="$(cd "$(dirname "$0")/../support" && pwd)/pgcluster.sh"

stop() {
  [ -f "$dir/cluster" ] || return 0
  local cluster
  cluster="$(cat "$dir/cluster")"
  "$pgcluster" stop "$cluster" immediate || true
  rm -rf "$cluster"
  rm -f "$dir/cluster" "$dir/port" "$dir/pgpass"
}

case "$action" in
stop)
  stop
  exit 0
  ;;
start) ;;
*)
  echo "usage: pgserver.sh start|stop DIR [tls]" >&2
  exit 2
  ;;
esac

# A server left behind by an interrupted run is stopped first.
stop
mkdir -p "$dir"
cluster="$(mktemp -d /tmp/kdm-pgserver.XXXXXX)"
echo "$cluster" >"$dir/cluster"
password="kdm-$RANDOM-$RANDOM"
KDM_PG_PASSWORD="$password" "$pgcluster" make "$cluster" ${tls:+--tls}
port="$(cat "$cluster/port")"
"$("$pgcluster" bin)/psql" -h "$cluster" -p "$port" -U postgres -d postgres -qAt \
  -v ON_ERROR_STOP=1 -c "CREATE DATABASE kdmwine OWNER kdm" >/dev/null
printf '127.0.0.1:%s:kdmwine:kdm:%s\n' "$port" "$password" >"$dir/pgpass"
chmod 600 "$dir/pgpass"
echo "$port" >"$dir/port"
echo "pgserver: PostgreSQL on 127.0.0.1:$port${tls:+ with TLS}"
