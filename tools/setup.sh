#!/usr/bin/env bash
# Installs the Debian packages that building (and testing) zarn needs, or says how to.
# Usage: tools/setup.sh run|test|shots|package|docs
set -euo pipefail

# Names without a version (clang and its sanitizer and libFuzzer runtimes, libclang-rt-dev) follow
# each Debian release's default compiler, so that the lists install on Debian 12 and later alike.
run_packages=(cmake g++ make pkg-config liballegro4-dev libx11-dev libxcb1-dev libxi-dev
              libx11-xcb-dev libxext-dev)
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-dev valgrind
               libxfixes-dev libxtst-dev xvfb xdotool x11-utils x11-xkb-utils zlib1g-dev
               dpkg-dev file lintian devscripts desktop-file-utils appstream groff-base mandoc
               man-db python3)
shot_packages=(xvfb xdotool imagemagick)
package_packages=(dpkg-dev file)
docs_packages=(zlib1g-dev)

case "${1:-run}" in
  run) wanted=("${run_packages[@]}") ;;
  test) wanted=("${run_packages[@]}" "${test_packages[@]}") ;;
  shots) wanted=("${run_packages[@]}" "${shot_packages[@]}") ;;
  package) wanted=("${run_packages[@]}" "${package_packages[@]}") ;;
  docs) wanted=("${run_packages[@]}" "${docs_packages[@]}") ;;
  *) echo "usage: $0 run|test|shots|package|docs" >&2; exit 2 ;;
esac

missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "zarn needs these Debian packages; install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "Installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
