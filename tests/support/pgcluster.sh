#!/usr/bin/env bash
# A private PostgreSQL cluster for the tests, the Wine tests, scripts/windows-e2e and the central
# benchmarks: the one place that knows how to make one, start it on a socket in its folder and on
# a free loopback port, make the stations' role and stop it.
#   pgcluster.sh make DIR [--tls] [LINE...]  initdb into DIR/data, the lines added to
#                                            postgresql.conf, started; the login role kdm with the
#                                            password $KDM_PG_PASSWORD (default kdm-secret) and
#                                            its database kdm; DIR/port, DIR/pgpass (mode 600)
#   pgcluster.sh configure DIR [LINE...]     a new free port and the socket for the data in DIR/data
#                                            (a standby copied from another cluster), the lines added
#   pgcluster.sh start DIR                   started on its port, another free one if that is taken
#   pgcluster.sh stop DIR [fast|immediate]   stopped (immediate: as a crash); nothing if not running
#   pgcluster.sh bin                         the folder of the server's programs
# Run as root, the cluster belongs to the user postgres (the server refuses to run as root).
set -euo pipefail

bin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)"
if [ -z "$bin" ] || [ ! -x "$bin/initdb" ]; then
  echo "pgcluster: PostgreSQL's server programs are not installed (Debian package postgresql)" >&2
  exit 1
fi
as_server() {
  if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# A port of its own (kept in DIR/port) and the socket in DIR, then the extra lines.
configure() {
  local dir="$1"
  shift
  local port
  port="$(free_port)"
  echo "$port" >"$dir/port"
  {
    echo "listen_addresses = '127.0.0.1'"
    echo "port = $port"
    echo "unix_socket_directories = '$dir'"
    for line in "$@"; do echo "$line"; done
  } >>"$dir/data/postgresql.conf"
}

# Several test programs start servers on this machine at once: a port taken between the probe and
# the start is replaced by another one.
start() {
  local dir="$1"
  for _ in $(seq 1 10); do
    if as_server "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start >/dev/null; then
      return 0
    fi
    grep -q "could not bind\|Address already in use" "$dir/server.log" 2>/dev/null || break
    configure "$dir"
  done
  echo "pgcluster: the server in $dir does not start:" >&2
  tail -n 5 "$dir/server.log" >&2 2>/dev/null || true
  return 1
}

stop() {
  local dir="$1" mode="${2:-fast}"
  [ -f "$dir/data/postmaster.pid" ] || return 0
  as_server "$bin/pg_ctl" -D "$dir/data" -m "$mode" -w stop >/dev/null
}

make_cluster() {
  local dir="$1"
  shift
  local tls=""
  if [ "${1:-}" = "--tls" ]; then
    tls=yes
    shift
  fi
  mkdir -p "$dir"
  [ "$(id -u)" = 0 ] && chown postgres:postgres "$dir"
  as_server "$bin/initdb" -D "$dir/data" -U postgres --auth-local=trust \
    --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 --no-sync >"$dir/initdb.log"
  configure "$dir" "fsync = off" "$@"
  if [ -n "$tls" ]; then
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
      -keyout "$dir/data/server.key" -out "$dir/data/server.crt" 2>/dev/null
    [ "$(id -u)" = 0 ] && chown postgres:postgres "$dir/data/server.key" "$dir/data/server.crt"
    chmod 600 "$dir/data/server.key"
    echo "ssl = on" >>"$dir/data/postgresql.conf"
  fi
  start "$dir"
  local password="${KDM_PG_PASSWORD:-kdm-secret}"
  local psql=("$bin/psql" -h "$dir" -p "$(cat "$dir/port")" -U postgres -d postgres
    -v ON_ERROR_STOP=1 -qAtX)
  "${psql[@]}" -c "CREATE ROLE kdm LOGIN PASSWORD '$password'"
  "${psql[@]}" -c "CREATE DATABASE kdm OWNER kdm"
  # Any port: a standby made from this cluster has the same role and password.
  (umask 077 && printf '127.0.0.1:*:*:kdm:%s\n' "$password" >"$dir/pgpass")
}

action="${1:-}"
case "$action" in
make) shift && make_cluster "$@" ;;
configure) shift && configure "$@" ;;
start) start "$2" ;;
stop) stop "$2" "${3:-fast}" ;;
bin) echo "$bin" ;;
*)
  echo "usage: pgcluster.sh make|configure|start|stop|bin ..." >&2
  exit 2
  ;;
esac
