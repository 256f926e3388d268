#!/usr/bin/env bash
# Installs what building, testing and running Kelvane needs on Debian 12, and
# the de_DE.UTF-8 locale that some tests switch to. As root it installs
# directly; as another user it asks sudo. Quick when everything is there
# already: apt is only called for missing packages.
set -euo pipefail

# as_root COMMAND...: runs COMMAND as root, through sudo when we are not root.
as_root() {
  if ((EUID == 0)); then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    echo "setup: $1 needs root, and there is no sudo: run this script as root" >&2
    return 1
  fi
}

packages=(
  libgtk2.0-dev libexpat1-dev cmake g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb openbox trayer xdotool x11-utils imagemagick fonts-dejavu-core
  python3 strace locales libcurl4-openssl-dev clang clang-format curl
  libclang-rt-14-dev clang-tidy valgrind libgail-common
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [[ $status == installed ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
fi

locales=$(locale -a 2>/dev/null || true)
if ! grep -qix 'de_DE\.utf-\?8' <<<"$locales"; then
  echo "setup: generating the de_DE.UTF-8 locale"
  as_root sed -i 's/^# *de_DE.UTF-8/de_DE.UTF-8/' /etc/locale.gen
  grep -q '^de_DE.UTF-8' /etc/locale.gen \
    || echo 'de_DE.UTF-8 UTF-8' | as_root tee -a /etc/locale.gen >/dev/null
  as_root locale-gen >/dev/null
fi
