#!/usr/bin/env bash
# Starts or stops a throwaway Firebird 3 server for the tests.
#
#   firebird-server.sh start <state-dir>   start a server on 127.0.0.1 and a free port
#   firebird-server.sh stop  <state-dir>   stop it and remove its root
#
# The server gets its own configuration root, security database and a random
# SYSDBA password. The connection facts are written to <state-dir>/firebird.env
# as shell assignments (FB_HOST, FB_PORT, FB_USER, FB_PASSWORD, FB_ROOT).
set -euo pipefail

FB_LIB_DIR=${FB_LIB_DIR:-/usr/lib/x86_64-linux-gnu/firebird/3.0}
FB_SERVER=${FB_SERVER:-/usr/sbin/firebird}
ISQL=${ISQL:-isql-fb}

usage() { echo "Usage: $0 start|stop <state-dir>" >&2; exit 2; }

[ $# -eq 2 ] || usage
action=$1
mkdir -p "$2"
state_dir=$(cd "$2" && pwd)
root="$state_dir/root"
pid_file="$state_dir/firebird.pid"
env_file="$state_dir/firebird.env"
log_file="$state_dir/firebird.log"

# True when something listens on the TCP port; with a second argument only on
# that local address (in the hexadecimal form of /proc/net/tcp, e.g. 0100007F)
listening_on() {
    local hex
    hex=$(printf '%04X' "$1")
    awk -v port=":$hex" -v addr="${2:-}" '
        FNR > 1 && $4 == "0A" {
            n = length($2)
            if (substr($2, n - 4) == port && (addr == "" || substr($2, 1, n - 5) == addr))
                found = 1
        }
        END { exit !found }' /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

port_is_free() {
    ! listening_on "$1"
}

server_listens() {
    listening_on "$1" 0100007F
}

stop_pid() {
    local pid=$1
    kill -0 "$pid" 2>/dev/null || return 0
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    echo "Firebird server $pid did not stop in 10 s, killing it" >&2
    kill -KILL "$pid" 2>/dev/null || true
    sleep 0.2
}

write_config() {
    local port=$1
    cat >"$root/firebird.conf" <<EOF
RemoteBindAddress = 127.0.0.1
RemoteServicePort = $port
SecurityDatabase = $root/security3.fdb
AuthServer = Srp
UserManager = Srp
ServerMode = Super
EOF
}

start() {
    # A server left behind by an interrupted run of this state directory
    if [ -f "$pid_file" ]; then
        stop
    fi
    rm -rf "$root"
    mkdir -p "$root/lock" "$root/intl"
    chmod 700 "$state_dir" "$root"
    : >"$root/databases.conf"
    ln -s "$FB_LIB_DIR/plugins.conf" "$root/plugins.conf"
    ln -s "$FB_LIB_DIR/firebird.msg" "$root/firebird.msg"
    cp "$FB_LIB_DIR/intl/libfbintl.so" "$root/intl/"
    cp "$FB_LIB_DIR/intl/fbintl.conf" "$root/intl/"

    export FIREBIRD="$root"
    export FIREBIRD_LOCK="$root/lock"
    unset ISC_USER ISC_PASSWORD

    local password
    password=$(head -c 64 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 16)
    write_config 3050

    # The security database and the SYSDBA password, through the embedded engine.
    "$ISQL" -q -b >"$log_file" 2>&1 <<EOF
create database '$root/security3.fdb' user SYSDBA;
create or alter user SYSDBA password '$password' using plugin Srp;
commit;
quit;
EOF

    local attempt port pid
    for attempt in $(seq 1 20); do
        port=$(( 20000 + (RANDOM * 32768 + RANDOM) % 30000 ))
        port_is_free "$port" || continue
        write_config "$port"
        # Detached from the caller's terminal and pipes; never pass -p (it binds all interfaces).
        setsid "$FB_SERVER" </dev/null >>"$log_file" 2>&1 &
        pid=$!
        echo "$pid" >"$pid_file"
        for _ in $(seq 1 100); do
            if server_listens "$port"; then
                umask 077
                cat >"$env_file" <<EOF
FB_HOST=127.0.0.1
FB_PORT=$port
FB_USER=SYSDBA
FB_PASSWORD=$password
FB_ROOT=$root
EOF
                echo "Firebird server started: pid $pid, 127.0.0.1:$port"
                return 0
            fi
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.05
        done
        stop_pid "$pid"
        rm -f "$pid_file"
        echo "Firebird server did not listen on port $port (attempt $attempt)" >&2
    done
    echo "Failed to start a Firebird server, see $log_file" >&2
    exit 1
}

# True when the pid is a Firebird server started with this state directory's root
is_our_server() {
    [ "$(readlink "/proc/$1/exe" 2>/dev/null)" = "$(readlink -f "$FB_SERVER")" ] &&
        tr '\0' '\n' <"/proc/$1/environ" 2>/dev/null | grep -qx "FIREBIRD=$root"
}

stop() {
    if [ -f "$pid_file" ]; then
        local pid
        pid=$(cat "$pid_file")
        if is_our_server "$pid"; then
            stop_pid "$pid"
            echo "Firebird server stopped"
        fi
        rm -f "$pid_file"
    fi
    rm -f "$env_file"
    rm -rf "$root"
}

case "$action" in
    start) start ;;
    stop) stop ;;
    *) usage ;;
esac
