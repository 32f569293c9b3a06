#!/usr/bin/env bash
# A private PostgreSQL server on loopback TCP for the QPSQL driver test, started and stopped by
# CTest (a fixture): the Windows build's test runs under Wine, which has no Unix sockets, so the
# driver reaches the server on 127.0.0.1 with a password from a pgpass file.
#   pgserver.sh start DIR [tls]   cluster in a temporary folder, DIR/port, DIR/pgpass
#   pgserver.sh stop DIR          server stopped, its folder removed
# Everything runs as root here: the cluster belongs to the user postgres (initdb refuses root).
set -euo pipefail
action="$1"
dir="$2"
tls="${3:-}"
bin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)"
if [ -z "$bin" ] || [ ! -x "$bin/initdb" ]; then
  echo "pgserver: no PostgreSQL server installed (Debian package postgresql)" >&2
  exit 1
fi
as_postgres() { runuser -u postgres -- "$@"; }

stop() {
  [ -f "$dir/cluster" ] || return 0
  local cluster
  cluster="$(cat "$dir/cluster")"
  if [ -f "$cluster/data/postmaster.pid" ]; then
    as_postgres "$bin/pg_ctl" -D "$cluster/data" -m immediate -w stop >/dev/null || true
  fi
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
chown postgres:postgres "$cluster"
password="kdm-$RANDOM-$RANDOM"
printf '%s\n' "$password" >"$cluster/password"
chown postgres:postgres "$cluster/password"
as_postgres "$bin/initdb" -D "$cluster/data" -U postgres --auth-local=trust \
  --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$cluster/initdb.log"
# Only the password login over TCP, no socket in a shared folder.
cat >>"$cluster/data/postgresql.conf" <<CONF
listen_addresses = '127.0.0.1'
unix_socket_directories = '$cluster'
fsync = off
CONF
if [ "$tls" = "tls" ]; then
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
    -keyout "$cluster/data/server.key" -out "$cluster/data/server.crt" 2>/dev/null
  chown postgres:postgres "$cluster/data/server.key" "$cluster/data/server.crt"
  chmod 600 "$cluster/data/server.key"
  echo "ssl = on" >>"$cluster/data/postgresql.conf"
fi

# A free loopback port: several helpers' tests start servers on this machine at once, so a port
# taken between the probe and the start is simply tried again.
started=""
for _ in $(seq 1 20); do
  port=$((20000 + RANDOM % 20000))
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && continue
  if as_postgres "$bin/pg_ctl" -D "$cluster/data" -o "-p $port" -l "$cluster/server.log" -w -t 30 \
    start >/dev/null; then
    started=yes
    break
  fi
done
if [ -z "$started" ]; then
  echo "pgserver: the server did not start" >&2
  cat "$cluster/server.log" >&2 || true
  exit 1
fi
psql_admin() { as_postgres "$bin/psql" -h "$cluster" -p "$port" -U postgres -qAt -v ON_ERROR_STOP=1 "$@"; }
psql_admin -c "CREATE ROLE kdm LOGIN PASSWORD '$password'" -c "CREATE DATABASE kdmwine OWNER kdm" \
  >/dev/null
printf '127.0.0.1:%s:kdmwine:kdm:%s\n' "$port" "$password" >"$dir/pgpass"
chmod 600 "$dir/pgpass"
echo "$port" >"$dir/port"
echo "pgserver: PostgreSQL on 127.0.0.1:$port${tls:+ with TLS}"
