#!/usr/bin/env bash
# Runs a command beside a private PostgreSQL server, for the tests and the
# benchmark: a new cluster in a temporary folder, reachable on a free loopback
# port and on a socket in that folder only, owned by an unprivileged user
# (nobody, when run as root; PostgreSQL refuses to run as root). The command
# finds the server's URL, without a database name, in VORLANE_TEST_POSTGRES;
# its databases are its own to create. The server is stopped and its folder
# removed afterwards, whatever the command's outcome.
#   scripts/with-postgres.sh ctest --test-dir build -L service
set -euo pipefail

bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [[ -z $bin ]]; then
  echo "with-postgres: PostgreSQL is not installed (scripts/deps/apt-service.txt)" >&2
  exit 1
fi
folder=$(mktemp -d "${TMPDIR:-/tmp}/vorlane-postgres.XXXXXX")
as_owner=()
if [[ $(id -u) == 0 ]]; then
  chown nobody:nogroup "$folder"
  as_owner=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
stop() {
  "${as_owner[@]}" "$bin/pg_ctl" -D "$folder/data" -m immediate stop >/dev/null 2>&1 || true
  rm -rf "$folder"
}
trap stop EXIT

# The cluster is thrown away afterwards: durability is not what is tested, so
# nothing waits for the disk.
"${as_owner[@]}" "$bin/initdb" -D "$folder/data" -U vorlane --auth=trust -E UTF8 \
  --locale=C.UTF-8 >"$folder/initdb.log" 2>&1 || { cat "$folder/initdb.log" >&2; exit 1; }
started=
for _ in 1 2 3 4 5; do
  port=$(shuf -i 20000-60000 -n 1)
  if "${as_owner[@]}" "$bin/pg_ctl" -D "$folder/data" -l "$folder/server.log" -w -t 60 \
    -o "-c listen_addresses=127.0.0.1 -p $port -k $folder -c fsync=off -c synchronous_commit=off -c max_connections=200" \
    start >/dev/null; then
    started=1
    break
  fi
done
if [[ -z $started ]]; then
  echo "with-postgres: the server did not start:" >&2
  cat "$folder/server.log" >&2
  exit 1
fi
export VORLANE_TEST_POSTGRES="postgresql://vorlane@127.0.0.1:$port"
status=0
"$@" || status=$?
exit "$status"
