#!/usr/bin/env bash
# Creates a database file on a running Firebird 3 server from the schema scripts.
#
#   create-db.sh [-e env-file] <database-path> [extra.sql ...]
#
# Connection: FB_HOST (default 127.0.0.1), FB_PORT (default 3050), FB_USER
# (default SYSDBA) and FB_PASSWORD from the environment or from the env file
# (shell assignments, as tests/support/firebird-server.sh writes them).
# The database is made in SQL dialect 3 with UTF8 as its default character set;
# db/schema/*.sql run in name order, then the extra scripts in the given order.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
ISQL=${ISQL:-isql-fb}

usage() { echo "Usage: $0 [-e env-file] <database-path> [extra.sql ...]" >&2; exit 2; }

if [ "${1:-}" = "-e" ]; then
    [ $# -ge 2 ] || usage
    # shellcheck disable=SC1090
    set -a; . "$2"; set +a
    shift 2
fi
[ $# -ge 1 ] || usage
db_path=$1
shift
case "$db_path" in
    /*) ;;
    *) echo "The database path must be absolute (as the server sees it): $db_path" >&2; exit 2 ;;
esac

FB_HOST=${FB_HOST:-127.0.0.1}
FB_PORT=${FB_PORT:-3050}
FB_USER=${FB_USER:-SYSDBA}
FB_PASSWORD=${FB_PASSWORD:-}

sql_quote() { printf "%s" "${1//\'/\'\'}"; }

# The password travels on isql's standard input, never on its command line.
{
    echo "SET SQL DIALECT 3;"
    echo "SET NAMES UTF8;"
    echo "CREATE DATABASE '$(sql_quote "$FB_HOST/$FB_PORT:$db_path")'" \
         "USER '$(sql_quote "$FB_USER")' PASSWORD '$(sql_quote "$FB_PASSWORD")'" \
         "PAGE_SIZE 16384 DEFAULT CHARACTER SET UTF8;"
    for f in "$here"/schema/*.sql "$@"; do
        cat "$f"
        echo
    done
    echo "COMMIT;"
    echo "QUIT;"
} | "$ISQL" -q -b -ch UTF8
