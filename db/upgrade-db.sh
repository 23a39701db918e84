#!/usr/bin/env bash
# Brings a database of structure version 7 made by an earlier create-db.sh up
# to the current db/schema without changing its version: runs the schema
# scripts that may run again on an existing database (they add only what is
# missing, the event log's tally is filled once). Run it while the service is
# stopped. The service itself never changes the schema; it only checks the
# version at start-up.
#
#   upgrade-db.sh [-e env-file] <database-path>
#
# Connection: FB_HOST (default 127.0.0.1), FB_PORT (default 3050), FB_USER
# (default SYSDBA) and FB_PASSWORD from the environment or from the env file.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
ISQL=${ISQL:-isql-fb}

# The scripts that are safe to run again, in the order of create-db.sh: the
# procedures of synchronisation, learning and scoring are replaced by their
# current text, the list indexes are added when missing
rerunnable=("$here/schema/46_sync_procedures.sql"
            "$here/schema/71_learn_procedures.sql"
            "$here/schema/80_list_indexes.sql")

usage() { echo "Usage: $0 [-e env-file] <database-path>" >&2; exit 2; }

if [ "${1:-}" = "-e" ]; then
    [ $# -ge 2 ] || usage
    # shellcheck disable=SC1090
    set -a; . "$2"; set +a
    shift 2
fi
[ $# -eq 1 ] || usage
db_path=$1
case "$db_path" in
    /*) ;;
    *) echo "The database path must be absolute (as the server sees it): $db_path" >&2; exit 2 ;;
esac

FB_HOST=${FB_HOST:-127.0.0.1}
FB_PORT=${FB_PORT:-3050}
FB_USER=${FB_USER:-SYSDBA}
FB_PASSWORD=${FB_PASSWORD:-}

sql_quote() { printf "%s" "${1//\'/\'\'}"; }

connect() {
    echo "SET SQL DIALECT 3;"
    echo "SET NAMES UTF8;"
    echo "CONNECT '$(sql_quote "$FB_HOST/$FB_PORT:$db_path")'" \
         "USER '$(sql_quote "$FB_USER")' PASSWORD '$(sql_quote "$FB_PASSWORD")';"
}

# The password travels on isql's standard input, never on its command line.
version=$({ connect; echo "SET HEADING OFF;"; echo "SELECT DB_VERSION FROM VERSION;"; echo "QUIT;"; } |
          "$ISQL" -q -b -ch UTF8 | tr -d '[:space:]')
if [ "$version" != "7" ]; then
    echo "The database has structure version '$version', not 7: not upgraded" >&2
    exit 1
fi

{
    connect
    for f in "${rerunnable[@]}"; do
        cat "$f"
        echo
    done
    echo "COMMIT;"
    echo "QUIT;"
} | "$ISQL" -q -b -ch UTF8
echo "Upgraded $db_path"
