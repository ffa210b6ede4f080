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
  libcurl4-openssl-dev zlib1g-dev
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  clang-14 libclang-rt-14-dev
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
)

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
if $check; then
  [ ${#missing[@]} -eq 0 ]
  exit
fi
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
# The arm64 packages need the architecture added before apt-get update fetches their lists.
if [ "$set_name" = test ]; then
  dpkg --print-foreign-architectures | grep -qx arm64 || "${sudo_cmd[@]}" dpkg --add-architecture arm64
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
