#!/usr/bin/env bash
# Starts or stops a throwaway slapd for the tests on 127.0.0.1 and a free port.
#
#   slapd-server.sh start <dir>   fresh database from directory.ldif, server in the background
#   slapd-server.sh stop <dir>    stops the server started in <dir> and removes its database
#
# After a start <dir> holds: port, url, admin.dn and admin.pw (the rootdn and its
# password, for changing the directory from tests), marlet.conf (the ldap.* and
# active_directory.* settings for this directory), slapd.log.
set -euo pipefail

SRC=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ADMIN_DN="cn=admin,dc=marlet,dc=test"

usage() { echo "usage: $0 start|stop <dir>" >&2; exit 2; }

running_pid() {
    local dir=$1 pid
    [ -f "$dir/server.pid" ] || return 1
    pid=$(cat "$dir/server.pid")
    [ -n "$pid" ] && [ -d "/proc/$pid" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = slapd ] || return 1
    echo "$pid"
}

stop_server() {
    local dir=$1 pid i
    if pid=$(running_pid "$dir"); then
        kill -TERM "$pid" 2>/dev/null || true
        for i in $(seq 1 100); do
            [ -d "/proc/$pid" ] || break
            sleep 0.1
        done
        if [ -d "/proc/$pid" ]; then
            echo "slapd $pid did not stop on SIGTERM, killing it" >&2
            kill -KILL "$pid" 2>/dev/null || true
            sleep 0.2
        fi
    fi
    rm -f "$dir/server.pid"
    rm -rf "$dir/db"
}

port_in_use() {
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

start_server() {
    local dir=$1 pw attempt port pid i
    stop_server "$dir"
    mkdir -p "$dir/db"
    dir=$(cd "$dir" && pwd)

    pw=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
    (umask 077 && printf '%s' "$pw" > "$dir/admin.pw")
    printf '%s\n' "$ADMIN_DN" > "$dir/admin.dn"
    sed -e "s|@DIR@|$dir|g" -e "s|@SRC@|$SRC|g" -e "s|@ROOTPW@|$(slappasswd -s "$pw")|" \
        "$SRC/slapd.conf.in" > "$dir/slapd.conf"
    slapadd -q -f "$dir/slapd.conf" -l "$SRC/directory.ldif"

    for attempt in $(seq 1 20); do
        port=$((20000 + RANDOM % 40000))
        port_in_use "$port" && continue
        setsid /usr/sbin/slapd -f "$dir/slapd.conf" -h "ldap://127.0.0.1:$port/" -d 0 \
            > "$dir/slapd.log" 2>&1 < /dev/null &
        pid=$!
        echo "$pid" > "$dir/server.pid"
        for i in $(seq 1 50); do
            if ! [ -d "/proc/$pid" ]; then
                break
            fi
            if ldapwhoami -x -H "ldap://127.0.0.1:$port" -D "$ADMIN_DN" -y "$dir/admin.pw" \
                    > /dev/null 2>&1; then
                echo "$port" > "$dir/port"
                echo "ldap://127.0.0.1:$port" > "$dir/url"
                write_config "$dir" "$port"
                echo "slapd $pid listens on 127.0.0.1:$port"
                return 0
            fi
            sleep 0.1
        done
        stop_server "$dir"
        mkdir -p "$dir/db"
        slapadd -q -f "$dir/slapd.conf" -l "$SRC/directory.ldif"
    done
    echo "slapd did not start, see $dir/slapd.log" >&2
    cat "$dir/slapd.log" >&2 || true
    return 1
}

write_config() {
    local dir=$1 port=$2
    cat > "$dir/marlet.conf" <<EOF
ldap:
  address: 127.0.0.1:$port
  domain: marlet.test
  login: cn=marlet,ou=Services,dc=marlet,dc=test
  password: marlet-service
  rdn_users:
    - OU=Users
    - OU=Staff
  rdn_group: OU=Groups
  user_group: MarletUsers
  root_group: MarletAdmins
active_directory:
  user_group: MarletUsers
  root_group: MarletAdmins
EOF
}

[ $# -eq 2 ] || usage
case $1 in
    start) start_server "$2" ;;
    stop) stop_server "$2" ;;
    *) usage ;;
esac
