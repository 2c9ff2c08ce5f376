#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the builds and tests need and the machine lacks.
set -euo pipefail

# With --linux only what the Linux build and the demo need; otherwise also the Windows build, Wine and clang.
packages=(cmake ninja-build g++ googletest libarchive-dev python3 zip unzip libc-bin)
if [ "${1:-}" != "--linux" ]; then
  packages+=(g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine wine64 wine32:i386 locales clang lld libclang-rt-14-dev)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  # The 32-bit Windows executable runs under Wine's 32-bit part, a package of the i386 architecture.
  if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo_cmd dpkg --add-architecture i386
  fi
  echo "Installing: ${missing[*]}"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}" >/dev/null
fi
