#!/usr/bin/env bash
# Installs Debian packages with apt-get when any of them is missing, and says
# what it installs and why. Does nothing (and needs no network) when all of
# them are there already. On failure it says which step failed and what
# usually fixes it.
#
#   scripts/install-packages.sh PURPOSE PACKAGE...
#
# PURPOSE names what the packages are for, e.g. "the build and the tests".
# Runs apt-get as root, or through sudo for another user. Waits up to
# $ZRA_APT_LOCK_WAIT seconds (default 600) for another apt or dpkg run to
# let go of its lock.
set -euo pipefail

[ $# -ge 2 ] || { echo "usage: scripts/install-packages.sh PURPOSE PACKAGE..." >&2; exit 2; }
purpose="$1"
shift

say() { echo "setup: $*"; }
fail() {
  echo "setup: FAILED: $1" >&2
  shift
  for line in "$@"; do echo "setup:   $line" >&2; done
  exit 1
}

missing=()
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  say "packages for $purpose: all present ($*)"
  exit 0
fi

command -v apt-get >/dev/null 2>&1 ||
  fail "apt-get not found: these scripts expect Debian 12 (bookworm)." \
    "Install by other means: ${missing[*]}"

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 ||
    fail "installing packages needs root, and sudo is not installed." \
      "Run this as root, or as root: apt-get install ${missing[*]}"
  sudo_cmd=(sudo)
fi

lock_wait="${ZRA_APT_LOCK_WAIT:-600}"
apt=("${sudo_cmd[@]}" apt-get -o "DPkg::Lock::Timeout=$lock_wait")
export DEBIAN_FRONTEND=noninteractive

say "installing for $purpose: ${missing[*]} (and what they need)"
say "apt-get update: reading the package lists of the Debian registry"
"${apt[@]}" update ||
  fail "apt-get update did not finish (its messages are above)." \
    "The Debian package registry must be reachable: check the network, a proxy" \
    "(/etc/apt/apt.conf.d/) and the sources (/etc/apt/sources.list, /etc/apt/sources.list.d/)," \
    "then run this command again."
"${apt[@]}" install -y --no-install-recommends "${missing[@]}" ||
  fail "apt-get install ${missing[*]} did not finish (its messages are above)." \
    "'Unable to locate package' or 'has no installation candidate': the sources are not" \
    "Debian 12 (bookworm) main, or the package lists are old (apt-get update)." \
    "'Could not get lock': another apt or dpkg run was still busy after ${lock_wait} s; wait for it." \
    "'Failed to fetch' or 'Temporary failure resolving': the registry cannot be reached." \
    "'dpkg was interrupted': run 'dpkg --configure -a' as root first." \
    "Then run this command again."

for p in "${missing[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    fail "$p is still not installed after apt-get install." "Install it by hand: apt-get install $p"
done
say "installed for $purpose: ${missing[*]}"
