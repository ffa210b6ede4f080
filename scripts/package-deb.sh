#!/usr/bin/env bash
# Makes the Debian package of a build: package-deb.sh BUILD OUTPUT_FOLDER
#
# BUILD is a configured and built Linux build folder (its install rules lay out the files);
# the package, homothety_VERSION_ARCH.deb (amd64 here), goes into OUTPUT_FOLDER. The package is put together
# with dpkg's own tools from packaging/debian/: the files installed into /usr, the program's
# folder marked as a system install, the manual pages, the changelog and the copyright file;
# Depends computed from the binaries by dpkg-shlibdeps, the control file by dpkg-gencontrol.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: package-deb.sh BUILD OUTPUT_FOLDER" >&2; exit 2; }
source_dir=$(cd "$(dirname "$0")/.." && pwd)
packaging=$source_dir/packaging/debian
build=$(cd "$1" && pwd)
mkdir -p "$2"
output=$(cd "$2" && pwd)

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
changelog_version=$(dpkg-parsechangelog -l "$packaging/changelog" -S Version)
if [ "$version" != "$changelog_version" ]; then
  echo "package-deb.sh: the build is version $version, packaging/debian/changelog's last entry $changelog_version" >&2
  exit 1
fi
# The files' times are the changelog's, so that the same build makes the same package, byte for byte.
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$packaging/changelog" -S Timestamp)
export SOURCE_DATE_EPOCH

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Where dpkg's tools expect the files of the package homothety: debian/homothety.
stage=$work/debian/homothety
DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null
# Stripped as Debian strips its packages' programs: no symbols the program does not need, and
# none of the compiler's notes.
strip --remove-section=.comment --remove-section=.note --strip-unneeded \
  "$stage/usr/lib/homothety/homothety" "$stage/usr/bin/homothety-render"
doc=$stage/usr/share/doc/homothety
# The copyright file carries the licence, in the form Debian reads: the Expat licence's text
# from LICENSE, each line indented and blank lines as " .".
rm "$doc/LICENSE"
{
  sed "s/@COPYRIGHT@/$(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")/" "$packaging/copyright.in"
  sed -n '/^Permission/,$p' "$source_dir/LICENSE" | sed 's/^$/./; s/^/ /'
} >"$doc/copyright"
# A native package (made by the program's own authors) keeps its changelog as changelog.gz.
gzip -9n <"$packaging/changelog" >"$doc/changelog.gz"
mkdir -p "$stage/usr/share/man/man1"
for page in homothety.1 homothety-render.1; do
  gzip -9n <"$packaging/$page" >"$stage/usr/share/man/man1/$page.gz"
done
# Beside the program, the mark that makes it keep its fetched picture in each user's cache
# folder: the package's folder belongs to dpkg, even for root.
install -m 644 "$packaging/system-install" "$stage/usr/lib/homothety/system-install"

find "$stage" -type d -exec chmod 755 {} +
find "$stage" -type f -exec chmod go-w {} +
find "$stage" -newermt "@$SOURCE_DATE_EPOCH" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

# dpkg-shlibdeps and dpkg-gencontrol read debian/control and debian/changelog of the folder
# they run in; the package's root is the folder that holds DEBIAN/.
mkdir "$stage/DEBIAN"
cp "$packaging/control" "$packaging/changelog" "$work/debian/"
(
  cd "$work"
  dpkg-shlibdeps -Tdebian/substvars debian/homothety/usr/lib/homothety/homothety debian/homothety/usr/bin/homothety-render
  dpkg-gencontrol -phomothety -P"$stage" -Tdebian/substvars -fdebian/files
)
(cd "$stage" && find usr -type f -print0 | sort -z | xargs -0 md5sum >DEBIAN/md5sums)
chmod 644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"
package=$output/homothety_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).deb
dpkg-deb --root-owner-group -Zxz --build "$stage" "$package" >/dev/null
echo "$package"
