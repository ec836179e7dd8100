#!/usr/bin/env bash
# Installs the Debian packages the build, the demo and the tests need (only what is missing)
# and generates the few locales the tests use.
set -euo pipefail

packages=(
  libwxgtk3.2-dev libwxgtk-webview3.2-dev libjsoncpp-dev libcurl4-openssl-dev libexpat1-dev libssl-dev
  cmake g++ ninja-build lld libgtest-dev googletest
  xvfb xauth trayer openbox imagemagick fonts-dejavu-core
  python3 python3-pyftpdlib openssl gettext locales clang clang-format-14 curl unzip
  x11-utils xdg-utils dbus-daemon libx11-dev libglib2.0-dev
  notification-daemon e2fsprogs mount
  nginx-light vsftpd
  libatk1.0-dev at-spi2-core python3-pyatspi dbus xdotool
  help2man bash-completion
)

# Services whose packages start a system instance (port 80, port 21) that nothing here needs:
# the tests run their own instances on private ports.
services=(nginx vsftpd)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  # Keep the packages' scripts from starting their services during the installation, unless
  # the machine already has a policy of its own.
  policy=/usr/sbin/policy-rc.d
  own_policy=""
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null && $SUDO chmod 755 "$policy" && own_policy=1
  fi
  status=0
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" || status=$?
  [ -z "$own_policy" ] || $SUDO rm -f "$policy"
  [ "$status" -eq 0 ] || exit "$status"
  # Where systemd runs, the units are still enabled for the next boot: switch them off.
  if [ -d /run/systemd/system ] && command -v systemctl >/dev/null; then
    for s in "${services[@]}"; do $SUDO systemctl disable --now "$s" >/dev/null 2>&1 || true; done
  fi
fi

# Locales for the language tests (only the C locales exist on a fresh machine).
for loc in de_DE fr_FR ja_JP zh_CN es_ES it_IT en_US pt_BR; do
  if ! locale -a 2>/dev/null | grep -qi "^${loc}\.utf-\?8$"; then
    $SUDO localedef -i "$loc" -f UTF-8 "$loc.UTF-8" >/dev/null 2>&1 || echo "warning: locale $loc not generated"
  fi
done
