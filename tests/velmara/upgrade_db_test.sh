#!/usr/bin/env bash
# db/upgrade-db.sh on a database of an earlier schema (no list indexes, former
# learning procedures): afterwards its structure is that of a database made
# now by db/create-db.sh, its event lines are in the tally by user, and a
# second run changes nothing.
#
#   upgrade_db_test.sh <db-dir> <firebird.env> <old-objects.sql>
set -euo pipefail

db_dir=$1
env_file=$2
old_objects=$3

# shellcheck disable=SC1090
set -a; . "$env_file"; set +a
ISQL=${ISQL:-isql-fb}

work=$(mktemp -d)
old_db="$FB_ROOT/upgrade_old_$$.fdb"
fresh_db="$FB_ROOT/upgrade_fresh_$$.fdb"

sql_quote() { printf "%s" "${1//\'/\'\'}"; }
connect() {
    echo "SET SQL DIALECT 3;"
    echo "SET NAMES UTF8;"
    echo "CONNECT '$(sql_quote "$FB_HOST/$FB_PORT:$1")'" \
         "USER '$(sql_quote "$FB_USER")' PASSWORD '$(sql_quote "$FB_PASSWORD")';"
}

drop_db() {
    [ -e "$1" ] || return 0
    { connect "$1"; echo "DROP DATABASE;"; } | "$ISQL" -q -ch UTF8 >/dev/null 2>&1 || rm -f "$1"
}
cleanup() {
    drop_db "$old_db"
    drop_db "$fresh_db"
    rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAILED: $*" >&2; exit 1; }

# One value of a query
scalar() {
    { connect "$1"; echo "SET HEADING OFF;"; echo "$2"; echo "QUIT;"; } |
        "$ISQL" -q -b -ch UTF8 | tr -d '[:space:]'
}

# The database's structure as isql extracts it, without its file name
structure() {
    ISC_USER=$FB_USER ISC_PASSWORD=$FB_PASSWORD "$ISQL" -x -ch UTF8 "$FB_HOST/$FB_PORT:$1" |
        grep -v -F "$1"
}

# The list indexes and the procedures of both upgraded files
list_indexes="'IDX_EVENT_LOG_CREATE_DATE_D', 'IDX_EVENT_LOG_USER_DATE', 'IDX_EVENT_LOG_USER_DATE_D',
 'IDX_EVENT_LOG_TALLY_USER_HOUR', 'IDX_MODEL_CREATE_DATE_D', 'IDX_SCORE_CREATE_DATE_D', 'IDX_SCORE_DATA_MKB1',
 'IDX_SCORE_DATA_CODE_LPU', 'IDX_SCORE_DATA_PROFIL', 'IDX_SCORE_DATA_VID_MP'"
count_indexes="SELECT COUNT(*) FROM RDB\$INDICES WHERE RDB\$INDEX_NAME IN ($list_indexes);"
count_list_procedures="SELECT COUNT(*) FROM RDB\$PROCEDURES WHERE RDB\$PROCEDURE_NAME IN
 ('SCORE_MKB1_VALUES', 'SCORE_CODE_LPU_VALUES', 'SCORE_PROFIL_VALUES', 'SCORE_VID_MP_VALUES',
  'SCORE_MKB_CODES', 'SCORE_LPU_CODES', 'EVENT_LOG_TALLY_MERGE');"
# Users whose lines the tally does not sum to their number of lines
tally_wrong="SELECT COUNT(*) FROM (SELECT USER_ID, COUNT(*) AS LINES FROM EVENT_LOG GROUP BY USER_ID) L
 WHERE L.LINES IS DISTINCT FROM (SELECT SUM(T.N) FROM EVENT_LOG_TALLY T
  WHERE T.USER_ID IS NOT DISTINCT FROM L.USER_ID);"
tally_total="SELECT (SELECT COUNT(*) FROM EVENT_LOG) - (SELECT COALESCE(SUM(N), 0) FROM EVENT_LOG_TALLY)
 FROM RDB\$DATABASE;"
add_lines() {
    { connect "$1"
      for user in "CHAR_TO_UUID('a0000000-0000-4000-8000-000000000001')" \
                  "CHAR_TO_UUID('a0000000-0000-4000-8000-000000000002')" NULL; do
          for _ in $(seq 1 "$2"); do
              echo "INSERT INTO EVENT_LOG (USER_ID, LOG_LEVEL) VALUES ($user, 3);"
          done
      done
      echo "COMMIT;"; echo "QUIT;"; } | "$ISQL" -q -b -ch UTF8
}
count_former="SELECT COUNT(*) FROM RDB\$PROCEDURES WHERE RDB\$PROCEDURE_NAME = 'FEATURE_ROWS';"

# The earlier schema: today's scripts without the list indexes, then the
# former objects
mkdir -p "$work/db/schema"
cp "$db_dir/create-db.sh" "$work/db/"
for f in "$db_dir"/schema/*.sql; do
    [ "$(basename "$f")" = "80_list_indexes.sql" ] || cp "$f" "$work/db/schema/"
done
bash "$work/db/create-db.sh" -e "$env_file" "$old_db" "$old_objects" || fail "create the earlier database"
bash "$db_dir/create-db.sh" -e "$env_file" "$fresh_db" || fail "create the current database"

[ "$(scalar "$old_db" "$count_indexes")" = "0" ] || fail "the earlier database has list indexes"
[ "$(scalar "$old_db" "$count_former")" = "1" ] || fail "the earlier database lacks FEATURE_ROWS"
structure "$fresh_db" >"$work/expected.sql"
[ -s "$work/expected.sql" ] || fail "no structure extracted"
structure "$old_db" >"$work/actual.sql"
! cmp -s "$work/expected.sql" "$work/actual.sql" || fail "the earlier database is already current"

# Lines written before the upgrade are counted by it, later ones by the
# trigger, and a second run counts none again
add_lines "$old_db" 3 || fail "lines of the earlier database"
for run in 1 2; do
    bash "$db_dir/upgrade-db.sh" -e "$env_file" "$old_db" || fail "upgrade run $run"
    [ "$(scalar "$old_db" "$count_indexes")" = "10" ] || fail "list indexes after run $run"
    [ "$(scalar "$old_db" "$count_list_procedures")" = "7" ] || fail "list procedures after run $run"
    [ "$(scalar "$old_db" "$tally_wrong")" = "0" ] || fail "tally by user after run $run"
    [ "$(scalar "$old_db" "$tally_total")" = "0" ] || fail "tally total after run $run"
    add_lines "$old_db" 2 || fail "lines after run $run"
    [ "$(scalar "$old_db" "$count_former")" = "0" ] || fail "FEATURE_ROWS kept after run $run"
    [ "$(scalar "$old_db" "SELECT DB_VERSION FROM VERSION;")" = "7" ] || fail "version after run $run"
    structure "$old_db" >"$work/actual.sql"
    diff "$work/expected.sql" "$work/actual.sql" ||
        fail "the structure after run $run differs from a new database"
done
echo "upgrade of an earlier database: passed"
