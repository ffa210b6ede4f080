#!/usr/bin/env bash
# Installs the Debian packages that homothety needs.
#
#   install-deps.sh [--run | --test] [--check]
#
# --run: what building and starting the program need (scripts/run.sh), nothing else.
# --test (the default): those and everything the tests, the cross builds and the benchmarks need
#   (scripts/test.sh); only this set adds the arm64 architecture to dpkg.
# --check: installs nothing; the exit code says whether the set is all there (0) or not (1).
# Does nothing when the packages are all present already; otherwise one apt-get run installs the rest.
set -euo pipefail

run_packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev libxcb1-dev
  libcurl4-openssl-dev libssl-dev zlib1g-dev
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  clang-14 libclang-rt-14-dev clang-tidy-14 clang-format-14
  xvfb xauth openbox xdotool x11-utils xclip imagemagick python3 python3-pil python3-xlib fonts-dejavu-core
  # More window managers for the end-to-end test; xfwm4 takes its settings over a D-Bus session.
  fluxbox twm icewm xfwm4 xfconf dbus-daemon
  # Wayland sessions for the end-to-end test: weston and mutter (nested in Xvfb, with XWayland) and Qt's
  # Wayland platform, which desktops have installed.
  weston xwayland qt6-wayland mutter
  # The screen reader's view: the accessibility bus and its Python client, in a D-Bus session.
  at-spi2-core python3-pyatspi dbus-daemon
  # The installed desktop entry and AppStream data are checked by their own validators.
  desktop-file-utils appstream
  # GLib's desktop launcher (gio launch), which starts the installed menu entry as a desktop does.
  libglib2.0-bin
  time
  # The arm64 cross build, its libraries and qemu-user to run what it builds.
  g++-aarch64-linux-gnu libgtest-dev:arm64 libgmock-dev:arm64 qemu-user-static
  # The 32-bit x86 Linux build (run under qemu-i386) and the Windows builds (MinGW-w64, the
  # 64-bit one run under Wine's 64-bit loader; never wine32, which this kernel cannot start),
  # with GoogleTest built from the sources of the googletest package; zlib for the Windows fetch.
  # Wine's preloader is only suggested by wine64, but without it Linux may map something where
  # Windows programs need their fixed addresses: about one start in several thousand then fails
  # with "failed to map the shared user data".
  g++-i686-linux-gnu g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine64 wine64-preloader googletest libz-mingw-w64-dev
  # The Windows archive, unpacked by its end-to-end check.
  unzip
  # The setup programs for Windows, made by NSIS's makensis (scripts/package-windows.sh and the
  # end-to-end check that installs one).
  nsis
)
# The Windows builds' libcurl, built by scripts/mingw-curl.sh from Debian's curl source package
# (apt-get source needs dpkg-dev, and the deb-src entry added below); the certificates of the
# fetch tests' https servers.
test_packages+=(dpkg-dev python3-cryptography)
# Real web servers for the fetch tests' redirects, started on loopback with configurations of
# the tests' own (tests/fetch/web_servers.py).
test_packages+=(nginx-light lighttpd)
# The Debian package: put together with dpkg-dev's tools, checked by lintian; its install test
# makes a user with useradd (passwd) in a throwaway copy of the system and reads the manual pages
# there (man-db).
test_packages+=(lintian passwd man-db)

set_name=test
check=false
for argument in "$@"; do
  case "$argument" in
    --run) set_name=run ;;
    --test) set_name=test ;;
    --check) check=true ;;
    *) echo "usage: install-deps.sh [--run | --test] [--check]" >&2; exit 2 ;;
  esac
done
packages=("${run_packages[@]}")
[ "$set_name" = run ] || packages+=("${test_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Source packages of the release this machine runs, from Debian's signed archive, for the
# Windows builds' libcurl.
sources_entry=/etc/apt/sources.list.d/homothety-sources.sources
need_sources=false
[ "$set_name" = run ] || [ -f "$sources_entry" ] || need_sources=true
if $check; then
  [ ${#missing[@]} -eq 0 ] && ! $need_sources
  exit
fi
[ ${#missing[@]} -eq 0 ] && ! $need_sources && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
if $need_sources; then
  release=$(. /etc/os-release && echo "$VERSION_CODENAME")
  printf '%s\n' "Types: deb-src" "URIs: http://deb.debian.org/debian" "Suites: $release $release-updates" \
    "Components: main" "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" "" \
    "Types: deb-src" "URIs: http://deb.debian.org/debian-security" "Suites: $release-security" \
    "Components: main" "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" |
    "${sudo_cmd[@]}" tee "$sources_entry" >/dev/null
fi
# The arm64 packages need the architecture added before apt-get update fetches their lists.
if [ "$set_name" = test ]; then
  dpkg --print-foreign-architectures | grep -qx arm64 || "${sudo_cmd[@]}" dpkg --add-architecture arm64
fi

export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
