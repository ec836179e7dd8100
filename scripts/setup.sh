#!/usr/bin/env bash
# Installs the Debian packages the build, the demo and the tests need (only what is missing)
# and generates the few locales the tests use.
set -euo pipefail

packages=(
  libwxgtk3.2-dev libwxgtk-webview3.2-dev libjsoncpp-dev libcurl4-openssl-dev
  cmake g++ ninja-build libgtest-dev googletest
  xvfb xauth trayer openbox imagemagick fonts-dejavu-core
  python3 python3-pyftpdlib openssl gettext locales clang curl unzip
  x11-utils xdg-utils dbus-daemon libx11-dev
  e2fsprogs mount
  libatk1.0-dev at-spi2-core python3-pyatspi dbus
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Locales for the language tests (only the C locales exist on a fresh machine).
for loc in de_DE fr_FR ja_JP zh_CN es_ES it_IT en_US pt_BR; do
  if ! locale -a 2>/dev/null | grep -qi "^${loc}\.utf-\?8$"; then
    $SUDO localedef -i "$loc" -f UTF-8 "$loc.UTF-8" >/dev/null 2>&1 || echo "warning: locale $loc not generated"
  fi
done
