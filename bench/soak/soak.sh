#!/usr/bin/env bash
# Soak run of the whole system (by hand, not in CI): a Firebird server of its
# own on 127.0.0.1 and a free port (tests/support/firebird-server.sh), a fresh
# database from db/schema (db/create-db.sh), marlet in emulation mode, the
# fund-server stand-in with generated claims of the last six months that gains
# new claims of the current month every minute, and velmara, all on throwaway
# state under a temporary directory. The bench's web client (soak_client)
# makes the standing periodic learning and scoring tasks hourly and points the
# federal-report trigger at the temporary directory; every cycle it starts the
# data synchronisation, the learning (the scoring follows each successful
# learning), an analytic report on the newest score and the federal report.
#
# Every minute one line gives velmara's resident memory, threads, open
# descriptors and Firebird attachments; at the end the growth between minute
# 10 and the last minute (goal: flat after the first cycle).
#
#   cmake --build <build-dir> --target soak_client     (builds the programs too)
#   BUILD_DIR=<build-dir> bench/soak/soak.sh
#
# Settings (environment): SOAK_MINUTES (30), SOAK_CYCLE seconds between cycles
# of work (300), SOAK_LIVE_CLAIMS new claims a minute (50),
# SOAK_CLAIMS_PER_MONTH generated claims a month (2000), SOAK_KEEP=1 keeps the
# temporary directory (logs; it holds generated passwords in files of mode
# 0600), BUILD_DIR (build).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
BUILD_DIR=$(cd "${BUILD_DIR:-$root/build}" && pwd)
SOAK_MINUTES=${SOAK_MINUTES:-30}
SOAK_CYCLE=${SOAK_CYCLE:-300}
SOAK_LIVE_CLAIMS=${SOAK_LIVE_CLAIMS:-50}
SOAK_CLAIMS_PER_MONTH=${SOAK_CLAIMS_PER_MONTH:-2000}
SOAK_KEEP=${SOAK_KEEP:-0}

VELMARA=$BUILD_DIR/src/velmara/velmara
MARLET=$BUILD_DIR/src/marlet/marlet
STANDIN=$BUILD_DIR/tests/support/dorn_standin/dorn_standin
CLIENT=$BUILD_DIR/bench/soak/soak_client
FB_SCRIPT=$root/tests/support/firebird-server.sh
ISQL=${ISQL:-isql-fb}

for program in "$VELMARA" "$MARLET" "$STANDIN" "$CLIENT"; do
    if [ ! -x "$program" ]; then
        echo "soak: $program is missing; build with: cmake --build $BUILD_DIR --target soak_client" >&2
        exit 2
    fi
done

umask 077
work=$(mktemp -d /tmp/velmara-soak.XXXXXX)
mkdir -p "$work/etc" "$work/home" "$work/db" "$work/log" "$work/reportfed" "$work/dump"

VELMARA_PID=""
MARLET_PID=""
STANDIN_PID=""
CLIENT_PID=""
FB_STARTED=0

log() { echo "soak: $*"; }

stop_pid() {
    local pid=$1 name=$2 seconds=${3:-30}
    [ -n "$pid" ] || return 0
    kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 $((seconds * 10))); do
        if ! kill -0 "$pid" 2>/dev/null; then
            local status=0
            wait "$pid" 2>/dev/null || status=$?
            log "$name stopped (exit code $status)"
            return 0
        fi
        sleep 0.1
    done
    log "$name did not stop in $seconds s, killing it"
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

cleanup() {
    trap - EXIT INT TERM
    stop_pid "$CLIENT_PID" "the web client" 5
    stop_pid "$VELMARA_PID" velmara 30
    stop_pid "$MARLET_PID" marlet 15
    stop_pid "$STANDIN_PID" "the fund-server stand-in" 10
    if [ "$FB_STARTED" = 1 ]; then
        bash "$FB_SCRIPT" stop "$work/fb" >/dev/null || true
    fi
    if [ "$SOAK_KEEP" = 1 ]; then
        log "state and logs kept in $work"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

random_password() {
    head -c 64 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 24
}

# True when something listens on the TCP port
listening_on() {
    local hex
    hex=$(printf ':%04X' "$1")
    awk -v port="$hex" 'FNR > 1 && $4 == "0A" && substr($2, length($2) - 4) == port { found = 1 }
        END { exit !found }' /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

free_port() {
    local port
    for _ in $(seq 1 50); do
        port=$((20000 + (RANDOM * 32768 + RANDOM) % 30000))
        listening_on "$port" || { echo "$port"; return 0; }
    done
    return 1
}

# Waits until the port listens; false when the pid died or 30 s passed
wait_listening() {
    local port=$1 pid=$2
    for _ in $(seq 1 300); do
        listening_on "$port" && return 0
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

# ---- Firebird and the database ----

bash "$FB_SCRIPT" start "$work/fb" >"$work/log/firebird-start.log"
FB_STARTED=1
FB_PORT=$(. "$work/fb/firebird.env" && echo "$FB_PORT")
DB_FILE=$work/db/velmara.fdb

# The acting user of the web client: an administrator row of USERS
SOAK_USER=$(cat /proc/sys/kernel/random/uuid)
SOAK_HASH=$("$CLIENT" hash "$SOAK_USER")
cat >"$work/db/soak_user.sql" <<EOF
INSERT INTO USERS (ID, HASH_ID, LOGIN, NAME, IS_ACTIVE, IS_VALID, IS_ADMIN)
    VALUES (CHAR_TO_UUID('$SOAK_USER'), $SOAK_HASH, 'soak', 'soak', 1, 1, 1);
EOF
bash "$root/db/create-db.sh" -e "$work/fb/firebird.env" "$DB_FILE" "$work/db/soak_user.sql" \
    >"$work/log/create-db.log" 2>&1
log "Firebird on 127.0.0.1:$FB_PORT, database $DB_FILE"

# Runs SQL on the database; the password travels on isql's standard input
isql_query() {
    (
        . "$work/fb/firebird.env"
        printf "CONNECT '%s' USER '%s' PASSWORD '%s';\nSET HEADING OFF;\n%s\n" \
            "127.0.0.1/$FB_PORT:$DB_FILE" "$FB_USER" "$FB_PASSWORD" "$1"
    ) | "$ISQL" -q -ch UTF8 2>/dev/null
}

# ---- configuration ----

WEB_PASSWORD=$(random_password)
MARLET_PASSWORD=$(random_password)
DORN_PASSWORD=$(random_password)
WEB_PORT=$(free_port)
MARLET_PORT=$(free_port)
HTTP_PORT=$(free_port)
export HOME=$work/home
export VELMARA_CONFIG_DIR=$work/etc

cat >"$work/etc/marlet.conf" <<EOF
logger:
  file: $work/log/marlet.log
  level: info
  continue: true
listener:
  address: 127.0.0.1
  port: $MARLET_PORT
  password: "$MARLET_PASSWORD"
emulation_users:
  - login: soak
    passw: "$(random_password)"
    name: Soak
    group: VelmaraAdmins
    sid: "{$SOAK_USER}"
EOF

# ---- marlet and the fund-server stand-in ----

"$MARLET" -n -e >"$work/log/marlet.out" 2>&1 &
MARLET_PID=$!
wait_listening "$MARLET_PORT" "$MARLET_PID" || { log "marlet did not start (see $work/log)"; exit 1; }

DORN_STANDIN_PASSWORD=$DORN_PASSWORD "$STANDIN" --port 0 --no-script \
    --claims-from "$(date -d "$(date +%Y-%m-15) -6 month" +%Y-%m)" --claims-to "$(date +%Y-%m)" \
    --claims-per-month "$SOAK_CLAIMS_PER_MONTH" --live-claims "$SOAK_LIVE_CLAIMS" \
    >"$work/log/dorn_standin.out" 2>"$work/log/dorn_standin.err" &
STANDIN_PID=$!
DORN_PORT=""
for _ in $(seq 1 300); do
    DORN_PORT=$(sed -n 's/^port \([0-9]*\)$/\1/p;1q' "$work/log/dorn_standin.out" 2>/dev/null || true)
    [ -n "$DORN_PORT" ] && break
    kill -0 "$STANDIN_PID" 2>/dev/null || break
    sleep 0.1
done
[ -n "$DORN_PORT" ] || { log "the fund-server stand-in did not start (see $work/log)"; exit 1; }

# ---- velmara ----

cat >"$work/etc/velmara.conf" <<EOF
logger:
  file: $work/log/velmara.log
  level: info
  continue: true
  conf: ""
state:
  file: $work/velmara.state.yaml
listener:
  address: 127.0.0.1
  port: $WEB_PORT
  password: "$WEB_PASSWORD"
dorn:
  address: 127.0.0.1
  port: $DORN_PORT
  password: "$DORN_PASSWORD"
  reconnect_timeout: 10
marlet:
  address: 127.0.0.1
  port: $MARLET_PORT
  password: "$MARLET_PASSWORD"
  reconnect_timeout: 10
database:
  address: 127.0.0.1
  port: $FB_PORT
  file: "$DB_FILE"
  user: SYSDBA
  password: "$(. "$work/fb/firebird.env" && printf '%s' "$FB_PASSWORD")"
monitoring:
  external:
    address: 127.0.0.1
    port: $HTTP_PORT
  emulation:
    active: false
learn_model:
  threshold_step: 0.01
dump:
  flush: false
  dir: "$work/dump"
common:
  binary_dump: false
xgboost:
  mee: {objective: "binary:logistic", tree_method: hist, eta: 0.1, max_depth: 6, seed: 1, nthread: 2}
  ekmp: {objective: "binary:logistic", tree_method: hist, eta: 0.1, max_depth: 6, seed: 1, nthread: 2}
EOF

"$VELMARA" -n >"$work/log/velmara.out" 2>&1 &
VELMARA_PID=$!
wait_listening "$WEB_PORT" "$VELMARA_PID" || { log "velmara did not start (see $work/log)"; exit 1; }
log "velmara pid $VELMARA_PID on 127.0.0.1:$WEB_PORT; marlet pid $MARLET_PID; stand-in pid $STANDIN_PID on port $DORN_PORT"

# ---- the web client and the figures ----

SOAK_WEB_PASSWORD=$WEB_PASSWORD "$CLIENT" --port "$WEB_PORT" --user "$SOAK_USER" \
    --minutes "$SOAK_MINUTES" --cycle "$SOAK_CYCLE" --store-dir "$work/reportfed" \
    >"$work/log/soak_client.log" 2>&1 &
CLIENT_PID=$!
started=$(date +%s)
log "running $SOAK_MINUTES minutes, a cycle of work every $SOAK_CYCLE s, $SOAK_LIVE_CLAIMS new claims a minute"

attachments() {
    isql_query "SELECT COUNT(*) FROM MON\$ATTACHMENTS WHERE MON\$REMOTE_PID = $VELMARA_PID;" |
        awk 'NF { print $1; exit }' || true
}

declare -a RSS THREADS FDS ATTACH
printf 'soak: %6s %10s %8s %6s %12s\n' minute rss_kb threads fds attachments
for minute in $(seq 1 "$SOAK_MINUTES"); do
    # Half a minute before each full minute of the client's run, so that
    # every sample falls at the same phase of a cycle
    wake=$((started + minute * 60 - 30))
    now=$(date +%s)
    [ "$wake" -le "$now" ] || sleep $((wake - now))
    if ! kill -0 "$VELMARA_PID" 2>/dev/null; then
        log "velmara has ended (see $work/log/velmara.log)"
        exit 1
    fi
    RSS[$minute]=$(awk '/^VmRSS:/ { print $2 }' "/proc/$VELMARA_PID/status")
    THREADS[$minute]=$(awk '/^Threads:/ { print $2 }' "/proc/$VELMARA_PID/status")
    FDS[$minute]=$(find "/proc/$VELMARA_PID/fd" -mindepth 1 -maxdepth 1 | wc -l)
    ATTACH[$minute]=$(attachments)
    printf 'soak: %6s %10s %8s %6s %12s\n' "$minute" "${RSS[$minute]}" "${THREADS[$minute]}" \
        "${FDS[$minute]}" "${ATTACH[$minute]:-?}"
done

# ---- growth and what was done ----

base=10
[ "$SOAK_MINUTES" -gt 10 ] || base=1
last=$SOAK_MINUTES
log "growth between minute $base and minute $last"
ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN {
        if (a == "" || b == "") print "?"; else if (a == 0) print (b == 0 ? "1.00" : "inf");
        else printf "%.2f\n", b / a }'
}
printf 'soak rss growth ratio %s (goal <= 1.05)\n' "$(ratio "${RSS[$base]}" "${RSS[$last]}")"
printf 'soak threads growth ratio %s (goal <= 1.05)\n' "$(ratio "${THREADS[$base]}" "${THREADS[$last]}")"
printf 'soak fds growth ratio %s (goal <= 1.05)\n' "$(ratio "${FDS[$base]}" "${FDS[$last]}")"
printf 'soak attachments growth ratio %s (goal <= 1.05)\n' \
    "$(ratio "${ATTACH[$base]}" "${ATTACH[$last]}")"

log "tasks ended, as the web client saw them:"
grep -o "task [a-z_]* '.*' [A-Za-z]*$" "$work/log/soak_client.log" | sed "s/ '.*'//" | sort | uniq -c |
    sed 's/^/soak:   /' || true
log "rows: $(isql_query "SELECT 'claims ' || (SELECT COUNT(*) FROM SYNC_DATA) || ', models ' ||
    (SELECT COUNT(*) FROM MODEL) || ', scores ' || (SELECT COUNT(*) FROM SCORE) || ', reports ' ||
    (SELECT COUNT(*) FROM REPORT) || ', federal reports ' || (SELECT COUNT(*) FROM REPORT_FED)
    FROM RDB\$DATABASE;" | awk 'NF' | tr -s ' ')"
log "live claims added by the stand-in: $(awk '/^live claims/ { n += $3 } END { print n + 0 }' \
    "$work/log/dorn_standin.out")"
