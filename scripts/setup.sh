#!/usr/bin/env bash
# Installs what building, testing and running Kelvane needs on Debian 12, and
# the de_DE.UTF-8 locale that some tests switch to. Run as root. Quick when
# everything is there already: apt is only called for missing packages.
set -euo pipefail

packages=(
  libgtk2.0-dev libexpat1-dev cmake g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb openbox trayer xdotool x11-utils imagemagick fonts-dejavu-core
  python3 strace locales libcurl4-openssl-dev clang clang-format curl
  libclang-rt-14-dev valgrind
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [[ $status == installed ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  if ((EUID != 0)); then
    echo "setup: missing packages (${missing[*]}); run this script as root" >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
fi

locales=$(locale -a 2>/dev/null || true)
if ! grep -qix 'de_DE\.utf-\?8' <<<"$locales"; then
  if ((EUID != 0)); then
    echo "setup: the de_DE.UTF-8 locale is missing; run this script as root" >&2
    exit 1
  fi
  echo "setup: generating the de_DE.UTF-8 locale"
  sed -i 's/^# *de_DE.UTF-8/de_DE.UTF-8/' /etc/locale.gen
  grep -q '^de_DE.UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' >>/etc/locale.gen
  locale-gen >/dev/null
fi
