#!/usr/bin/env bash
# Installs the Debian packages the project needs that are missing, in one
# apt-get call. Safe to run again: with everything present it does nothing.
#
#   bash tools/setup.sh              what building and running need
#   bash tools/setup.sh --headless   that, and a virtual X server for a
#                                    machine without a display
#   bash tools/setup.sh --tests      what building and running need, and
#                                    the tools the tests use
#
# The lists are tools/packages/*.txt, one package a line, # comments. A list
# named tests*.txt or *-tests.txt holds test-only tools, one named
# headless*.txt what a machine without a display needs to see the window.
#
# No service is left running: packages may not start services while they
# are installed, and the services they bring are disabled. Tests start the
# servers they need themselves (a SOCKS proxy, HTTP servers) and stop them.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
with_tests=0
headless=0
for arg in "$@"; do
  case "$arg" in
    --tests) with_tests=1 ;;
    --headless) headless=1 ;;
    *) echo "usage: bash tools/setup.sh [--tests] [--headless]" >&2; exit 2 ;;
  esac
done
lists=()
for list in "$here"/packages/*.txt; do
  name="$(basename "$list")"
  case "$name" in
    tests*.txt | *-tests.txt) [ "$with_tests" -eq 1 ] && lists+=("$list") ;;
    headless*.txt) [ "$with_tests" -eq 1 ] || [ "$headless" -eq 1 ] && lists+=("$list") ;;
    *) lists+=("$list") ;;
  esac
done
mapfile -t wanted < <(cat "${lists[@]}" | sed -e 's/#.*//' -e 's/[[:space:]]//g' | grep -v '^$' | sort -u)
missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi
echo "setup: installing ${missing[*]}"
SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "setup: these Debian packages are missing: ${missing[*]}" >&2
    echo "setup: installing them needs root and sudo is not here; as root, run" >&2
    printf '    bash %q' "$here/setup.sh" >&2
    [ "$#" -gt 0 ] && printf ' %q' "$@" >&2
    echo >&2
    echo "setup: or install them with" >&2
    echo "    apt-get install --no-install-recommends ${missing[*]}" >&2
    echo "setup: and then run this command again." >&2
    exit 1
  fi
  SUDO=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
# Another apt-get or dpkg holding the lock (an unattended upgrade, a second
# set-up) is waited for rather than failed on.
apt_opts=(-o DPkg::Lock::Timeout=900)

# Debian asks /usr/sbin/policy-rc.d whether a package may start its service;
# 101 says no. An existing policy is left as it is.
policy=/usr/sbin/policy-rc.d
own_policy=0
if [ ! -e "$policy" ]; then
  "${SUDO[@]}" sh -c "printf '#!/bin/sh\nexit 101\n' > $policy && chmod 755 $policy"
  own_policy=1
fi
remove_policy() {
  if [ "$own_policy" -eq 1 ]; then
    "${SUDO[@]}" rm -f "$policy"
  fi
}
trap remove_policy EXIT

"${SUDO[@]}" apt-get "${apt_opts[@]}" update -qq
"${SUDO[@]}" apt-get "${apt_opts[@]}" install -y -qq --no-install-recommends "${missing[@]}"

# The services the new packages bring stay stopped and disabled.
for p in "${missing[@]}"; do
  while read -r file; do
    case "$file" in
      /etc/init.d/*)
        service="$(basename "$file")"
        "${SUDO[@]}" "$file" stop >/dev/null 2>&1 || true
        "${SUDO[@]}" update-rc.d "$service" disable >/dev/null 2>&1 || true
        ;;
      /lib/systemd/system/*.service | /usr/lib/systemd/system/*.service)
        if command -v systemctl >/dev/null 2>&1; then
          "${SUDO[@]}" systemctl disable --now "$(basename "$file")" >/dev/null 2>&1 || true
        fi
        ;;
    esac
  done < <(dpkg -L "$p" 2>/dev/null || true)
done
