#!/usr/bin/env bash
# Installs the dependencies, builds the programs and runs the user-directory
# service marlet in the foreground on its ready local default: emulation users,
# listener on 127.0.0.1:62063. Stop it with Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD_DIR" -j "$(nproc)" --target marlet

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
CONF_DIR=/etc/velmara
if [ ! -e "$CONF_DIR/marlet.conf" ]; then
    $SUDO install -d -m 755 "$CONF_DIR"
    $SUDO install -m 600 -o "$(id -u)" etc/marlet.conf "$CONF_DIR/marlet.conf"
    echo "Installed $CONF_DIR/marlet.conf (local defaults; edit the passwords before any other use)"
fi

exec "$BUILD_DIR/src/marlet/marlet" -n -e
