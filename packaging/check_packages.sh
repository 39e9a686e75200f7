#!/usr/bin/env bash
# Checks the two Debian packages: their control fields, their files against
# packaging/*.contents, and the programs installed from them into a throwaway root,
# which must print VERSION for --version (the client without a display).
# Usage: check_packages.sh VERSION DEB_FOLDER
#        check_packages.sh VERSION --cpack BUILD_FOLDER   (packs the build first)
set -euo pipefail
field() { dpkg-deb -f "$deb" "$1"; }  # a control field of the package in $deb
here=$(cd "$(dirname "$0")" && pwd)
version=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

if [[ $2 == --cpack ]]; then
  (cd "$3" && cpack -B "$work/packed" >"$work/cpack.log" 2>&1) ||
    fail "cpack failed: $(tail -n 20 "$work/cpack.log")"
  debs=$work/packed
else
  debs=$2
fi
arch=$(dpkg --print-architecture)
root=$work/root
for package in zorim-server zorim-client; do
  deb=$debs/${package}_${version}_${arch}.deb
  [[ -f $deb ]] || fail "no $deb"
  [[ $(field Package) == "$package" ]] || fail "$deb: Package $(field Package)"
  [[ $(field Version) == "$version" ]] || fail "$deb: Version $(field Version)"
  [[ $(field Architecture) == "$arch" ]] || fail "$deb: Architecture $(field Architecture)"
  [[ -n $(field Maintainer) ]] || fail "$deb: no Maintainer"
  [[ $(field Depends) == *libc6* ]] || fail "$deb: Depends computed without libc6: $(field Depends)"
  diff <(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort) \
       <(sort "$here/$package.contents") >"$work/diff" ||
    fail "$deb holds other files than $package.contents:"$'\n'"$(cat "$work/diff")"
  if dpkg-deb --contents "$deb" | awk '{ print $2 }' | grep -qv '^root/root$'; then
    fail "$deb has files not owned by root"
  fi
  dpkg -x "$deb" "$root"
done
deb=$debs/zorim-client_${version}_${arch}.deb
[[ $(field Depends) == *libqt6widgets6* ]] || fail "the client does not depend on Qt Widgets"
deb=$debs/zorim-server_${version}_${arch}.deb
[[ $(field Depends) == *libsodium* ]] || fail "the server does not depend on libsodium"
[[ $(field Depends) == *libssl3* ]] || fail "the server does not depend on OpenSSL (HTTPS)"

for program in zorimserv zorimadm zorim; do
  out=$(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
          timeout 10 "$root/usr/bin/$program" --version) ||
    fail "$program --version from the package failed"
  [[ $out == "$program $version" ]] || fail "$program --version said '$out'"
done
grep -qx 'ExecStart=/usr/bin/zorimserv' "$root/usr/lib/systemd/system/zorimserv.service" ||
  fail "the unit does not start /usr/bin/zorimserv"
grep -qx 'Icon=zorim' "$root/usr/share/applications/zorim.desktop" || fail "no icon in the entry"
grep -qx '/etc/zorim/configip.txt.example' <(dpkg-deb --ctrl-tarfile \
    "$debs/zorim-client_${version}_${arch}.deb" | tar -xO ./conffiles) ||
  fail "the client's example settings are not a configuration file"

# The server's postrm, run against a root of its own: a remove keeps the state, a purge
# takes it, and nothing else.
dpkg-deb -e "$debs/zorim-server_${version}_${arch}.deb" "$work/control"
fake=$work/fake
mkdir -p "$fake/var/lib/private/zorim/dialogi" "$fake/var/lib/other"
ln -s private/zorim "$fake/var/lib/zorim"
DPKG_ROOT=$fake sh "$work/control/postrm" remove
[[ -d $fake/var/lib/private/zorim/dialogi && -L $fake/var/lib/zorim ]] ||
  fail "the server's postrm took the state on remove"
DPKG_ROOT=$fake sh "$work/control/postrm" purge
[[ ! -e $fake/var/lib/private/zorim && ! -L $fake/var/lib/zorim && -d $fake/var/lib/other ]] ||
  fail "the server's postrm did not take the state, and only it, on purge"
echo "packages: zorim-server and zorim-client $version have the expected files and run"
