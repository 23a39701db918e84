#!/usr/bin/env bash
# Installs the dependencies, builds the programs and runs the whole service on
# its ready local default:
#   - a Firebird server of its own bound to 127.0.0.1:3050, with a persistent
#     root and database under /var/opt/velmara (~/.velmara when not root);
#     the SYSDBA password is generated once and kept in a file of mode 0600;
#   - the database created once from db/schema (later runs reuse it);
#   - marlet in emulation mode on 127.0.0.1:62063;
#   - velmara in the foreground, listening for the web server on 127.0.0.1:62062.
# The fund server being absent is a valid state. Ctrl-C stops everything this
# script started.
#
# Configuration: /etc/velmara/velmara.conf and marlet.conf are installed from
# etc/ when missing, with generated passwords (mode 0600); existing files are
# left alone. Overrides: BUILD_DIR, VELMARA_CONFIG_DIR (the programs honour it
# too), VELMARA_DATA_DIR, VELMARA_FB_PORT.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD_DIR" -j "$(nproc)" --target velmara marlet dorn_standin

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ "$(id -u)" -eq 0 ]; then
    DEFAULT_DATA_DIR=/var/opt/velmara
else
    DEFAULT_DATA_DIR=$HOME/.velmara
fi
CONF_DIR=${VELMARA_CONFIG_DIR:-/etc/velmara}
DATA_DIR=${VELMARA_DATA_DIR:-$DEFAULT_DATA_DIR}
FB_PORT=${VELMARA_FB_PORT:-3050}
FB_ROOT=$DATA_DIR/firebird
FB_ENV=$DATA_DIR/firebird.env        # FB_HOST/FB_PORT/FB_USER/FB_PASSWORD, mode 0600
DB_FILE=$DATA_DIR/db/velmara.fdb
MARLET_PORT=62063

FB_LIB_DIR=${FB_LIB_DIR:-/usr/lib/x86_64-linux-gnu/firebird/3.0}
FB_SERVER=${FB_SERVER:-/usr/sbin/firebird}

VELMARA_PID=""
MARLET_PID=""
FB_PID=""
DORN_PID=""

log() { echo "run.sh: $*"; }

random_password() {
    head -c 64 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 24
}

# True when something listens on 127.0.0.1 and the TCP port
listening_on() {
    local hex
    hex=$(printf '%04X' "$1")
    awk -v port=":$hex" '
        FNR > 1 && $4 == "0A" && ($2 == "0100007F" port || $2 == "00000000" port) { found = 1 }
        END { exit !found }' /proc/net/tcp
}

# Waits until the port listens; false when the pid died or 20 s passed
wait_listening() {
    local port=$1 pid=$2
    for _ in $(seq 1 200); do
        listening_on "$port" && return 0
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

stop_pid() {
    local pid=$1 name=$2
    [ -n "$pid" ] || return 0
    kill -0 "$pid" 2>/dev/null || return 0
    log "stopping $name"
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 300); do
        kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
        sleep 0.1
    done
    log "$name did not stop in 30 s, killing it"
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

cleanup() {
    trap - EXIT INT TERM
    stop_pid "$VELMARA_PID" velmara
    stop_pid "$MARLET_PID" marlet
    stop_pid "$DORN_PID" "the fund-server stand-in"
    stop_pid "$FB_PID" "the Firebird server"
    rm -f "$DATA_DIR/firebird.pid"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# ---- Firebird ----

# Configuration root of the server; the security database and the SYSDBA
# password are made once, through the embedded engine (the password travels
# on isql's standard input only)
prepare_firebird() {
    mkdir -p "$DATA_DIR"
    chmod 700 "$DATA_DIR"
    mkdir -p "$FB_ROOT/lock" "$FB_ROOT/intl" "$DATA_DIR/db"
    chmod 700 "$FB_ROOT" "$DATA_DIR/db"
    cat >"$FB_ROOT/firebird.conf" <<EOF
RemoteBindAddress = 127.0.0.1
RemoteServicePort = $FB_PORT
SecurityDatabase = $FB_ROOT/security3.fdb
AuthServer = Srp
UserManager = Srp
ServerMode = Super
EOF
    [ -e "$FB_ROOT/databases.conf" ] || : >"$FB_ROOT/databases.conf"
    ln -sfn "$FB_LIB_DIR/plugins.conf" "$FB_ROOT/plugins.conf"
    ln -sfn "$FB_LIB_DIR/firebird.msg" "$FB_ROOT/firebird.msg"
    cp -f "$FB_LIB_DIR/intl/libfbintl.so" "$FB_LIB_DIR/intl/fbintl.conf" "$FB_ROOT/intl/"

    if [ -s "$FB_ENV" ] && [ -e "$FB_ROOT/security3.fdb" ]; then
        # The port may have been changed since
        sed -i "s/^FB_PORT=.*/FB_PORT=$FB_PORT/" "$FB_ENV"
        return 0
    fi

    log "creating the Firebird security database in $FB_ROOT"
    local password
    password=$(random_password)
    rm -f "$FB_ROOT/security3.fdb"
    (
        export FIREBIRD="$FB_ROOT" FIREBIRD_LOCK="$FB_ROOT/lock"
        unset ISC_USER ISC_PASSWORD
        isql-fb -q -b <<EOF
create database '$FB_ROOT/security3.fdb' user SYSDBA;
create or alter user SYSDBA password '$password' using plugin Srp;
commit;
quit;
EOF
    ) >"$DATA_DIR/firebird-init.log" 2>&1
    (
        umask 077
        cat >"$FB_ENV" <<EOF
FB_HOST=127.0.0.1
FB_PORT=$FB_PORT
FB_USER=SYSDBA
FB_PASSWORD=$password
EOF
    )
}

# True when the pid is a Firebird server of this root
is_our_server() {
    [ "$(readlink "/proc/$1/exe" 2>/dev/null)" = "$(readlink -f "$FB_SERVER")" ] &&
        tr '\0' '\n' <"/proc/$1/environ" 2>/dev/null | grep -qx "FIREBIRD=$FB_ROOT"
}

start_firebird() {
    # A server left behind by an interrupted run
    if [ -f "$DATA_DIR/firebird.pid" ]; then
        local old
        old=$(cat "$DATA_DIR/firebird.pid")
        if is_our_server "$old"; then
            stop_pid "$old" "the Firebird server of an earlier run"
        fi
        rm -f "$DATA_DIR/firebird.pid"
    fi
    if listening_on "$FB_PORT"; then
        log "port $FB_PORT is taken by another program (set VELMARA_FB_PORT)"
        exit 1
    fi

    # Never pass -p: the server would then listen on every interface
    FIREBIRD="$FB_ROOT" FIREBIRD_LOCK="$FB_ROOT/lock" \
        setsid "$FB_SERVER" </dev/null >>"$DATA_DIR/firebird.log" 2>&1 &
    FB_PID=$!
    echo "$FB_PID" >"$DATA_DIR/firebird.pid"
    if ! wait_listening "$FB_PORT" "$FB_PID"; then
        log "the Firebird server did not start, see $DATA_DIR/firebird.log"
        exit 1
    fi
    log "Firebird server on 127.0.0.1:$FB_PORT (pid $FB_PID)"
}

create_database() {
    if [ -e "$DB_FILE" ]; then
        log "using the database $DB_FILE"
        return 0
    fi
    log "creating the database $DB_FILE from db/schema"
    if ! bash db/create-db.sh -e "$FB_ENV" "$DB_FILE"; then
        rm -f "$DB_FILE"
        log "failed to create the database"
        exit 1
    fi
}

# ---- configuration ----

# Sets "  <key>: <value>" within the top-level section of a YAML file
yaml_set() {
    local file=$1 section=$2 key=$3 value=$4 tmp
    tmp=$(mktemp)
    awk -v section="$section" -v key="$key" -v value="$value" '
        /^[^ #][^:]*:/ { current = substr($0, 1, index($0, ":") - 1) }
        current == section && $0 ~ "^  " key ":" { print "  " key ": " value; next }
        { print }' "$file" >"$tmp"
    cat "$tmp" >"$file"
    rm -f "$tmp"
}

# "  <key>: <value>" of a section, quotes removed
yaml_get() {
    awk -v section="$2" -v key="$3" '
        /^[^ #][^:]*:/ { current = substr($0, 1, index($0, ":") - 1) }
        current == section && $0 ~ "^  " key ":" {
            v = substr($0, index($0, ":") + 1); gsub(/^[ \t]+|[ \t]+$/, "", v)
            gsub(/^"|"$/, "", v); print v; exit }' "$1"
}

# Installs a configuration file made from etc/<name> by the function given,
# readable by the service's user only
install_conf() {
    local name=$1 edit=$2 tmp
    tmp=$(mktemp)   # mode 0600
    cp "etc/$name" "$tmp"
    "$edit" "$tmp"
    $SUDO install -m 600 -o "$(id -u)" "$tmp" "$CONF_DIR/$name"
    rm -f "$tmp"
}

edit_marlet_conf() {
    yaml_set "$1" listener password "\"$(random_password)\""
}

edit_velmara_conf() {
    local fb_password
    fb_password=$(. "$FB_ENV" && printf '%s' "$FB_PASSWORD")
    yaml_set "$1" listener password "\"$(random_password)\""
    yaml_set "$1" marlet password "\"$MARLET_PASSWORD\""
    yaml_set "$1" marlet port "$MARLET_PORT"
    yaml_set "$1" database address "127.0.0.1"
    yaml_set "$1" database port "$FB_PORT"
    yaml_set "$1" database file "\"$DB_FILE\""
    yaml_set "$1" database user "SYSDBA"
    yaml_set "$1" database password "\"$fb_password\""
}

install_config() {
    $SUDO install -d -m 755 "$CONF_DIR"
    if [ ! -e "$CONF_DIR/marlet.conf" ]; then
        install_conf marlet.conf edit_marlet_conf
        log "installed $CONF_DIR/marlet.conf (emulation users of etc/marlet.conf, generated password)"
    fi
    if [ ! -e "$CONF_DIR/velmara.conf" ]; then
        MARLET_PASSWORD=$($SUDO cat "$CONF_DIR/marlet.conf" | yaml_get /dev/stdin listener password)
        [ -n "$MARLET_PASSWORD" ] || log "no listener.password in $CONF_DIR/marlet.conf: set marlet.password of velmara.conf"
        install_conf velmara.conf edit_velmara_conf
        log "installed $CONF_DIR/velmara.conf (generated passwords; the web server's is listener.password there)"
    fi
}

prepare_firebird
start_firebird
create_database
install_config

export VELMARA_CONFIG_DIR="$CONF_DIR"

# ---- marlet and velmara ----

if listening_on "$MARLET_PORT"; then
    log "port $MARLET_PORT is taken: is marlet already running?"
    exit 1
fi
"$BUILD_DIR/src/marlet/marlet" -n -e &
MARLET_PID=$!
if ! wait_listening "$MARLET_PORT" "$MARLET_PID"; then
    log "marlet did not start"
    exit 1
fi
log "marlet on 127.0.0.1:$MARLET_PORT (pid $MARLET_PID)"

# The fund-server stand-in on the service's dorn port, with generated claims
# of the last six months and the current one (VELMARA_NO_DORN=1 leaves it out)
if [ "${VELMARA_NO_DORN:-0}" != 1 ]; then
    DORN_PORT=$($SUDO cat "$CONF_DIR/velmara.conf" | yaml_get /dev/stdin dorn port)
    DORN_PORT=${DORN_PORT:-62065}
    if listening_on "$DORN_PORT"; then
        log "port $DORN_PORT is taken: the fund server (or a stand-in) is already there"
    else
        DORN_STANDIN_PASSWORD=$($SUDO cat "$CONF_DIR/velmara.conf" | yaml_get /dev/stdin dorn password) \
            "$BUILD_DIR/tests/support/dorn_standin/dorn_standin" --port "$DORN_PORT" \
            --claims-from "$(date -d "$(date +%Y-%m-15) -6 month" +%Y-%m)" --claims-to "$(date +%Y-%m)" \
            --no-script > "$DATA_DIR/dorn_standin.log" 2>&1 &
        DORN_PID=$!
        if wait_listening "$DORN_PORT" "$DORN_PID"; then
            log "fund-server stand-in on 127.0.0.1:$DORN_PORT with generated claims (pid $DORN_PID; $DATA_DIR/dorn_standin.log)"
        else
            log "the fund-server stand-in did not start (see $DATA_DIR/dorn_standin.log)"
            DORN_PID=""
        fi
    fi
fi

"$BUILD_DIR/src/velmara/velmara" -n &
VELMARA_PID=$!
log "velmara started (pid $VELMARA_PID); Ctrl-C stops everything"
status=0
wait "$VELMARA_PID" || status=$?
VELMARA_PID=""
log "velmara ended with exit code $status"
exit "$status"
