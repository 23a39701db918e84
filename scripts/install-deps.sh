#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the services need.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

export DEBIAN_FRONTEND=noninteractive

# Package scripts must not start system services (Firebird would take port 3050).
if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
    $SUDO chmod 755 /usr/sbin/policy-rc.d
fi

# Firebird asks for a SYSDBA password and slapd for a directory on install: answer both.
printf '%s\n' \
    "firebird3.0-server shared/firebird/sysdba_password/first_install password masterkey" \
    "firebird3.0-server shared/firebird/enabled boolean false" \
    "slapd slapd/no_configuration boolean true" \
    | $SUDO debconf-set-selections

PACKAGES=(
    build-essential cmake pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-5compat-dev
    libyaml-cpp-dev rapidjson-dev zlib1g-dev
    googletest libgtest-dev libgmock-dev
    firebird3.0-server firebird-dev libfbclient2 firebird3.0-utils
    libxgboost-dev
    libldap-dev slapd ldap-utils
    zip unzip tzdata gdb
    python3-aiosmtpd python3-xgboost
    libspdlog-dev
    clang libclang-rt-14-dev llvm clang-format
)

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
    $SUDO apt-get update -q
    $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
