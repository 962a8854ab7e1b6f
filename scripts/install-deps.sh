#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the Debian packages the build and the tests need, when missing.
# A package named with another architecture (libdeflate-dev:arm64) adds
# that architecture to dpkg's first.
set -eu
needed="cmake make g++ pkg-config libstb-dev zlib1g-dev libdeflate-dev libgtest-dev python3 $*"
missing=""
for pkg in $needed; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $pkg"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
for pkg in $missing; do
  case $pkg in
    *:*)
      arch=${pkg#*:}
      [ "$arch" = "$(dpkg --print-architecture)" ] || dpkg --print-foreign-architectures | grep -qx "$arch" ||
        $sudo dpkg --add-architecture "$arch" ;;
  esac
done
$sudo apt-get update -qq
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq $missing
