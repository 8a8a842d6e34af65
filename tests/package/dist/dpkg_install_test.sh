#!/usr/bin/env bash
# Installs the Debian package with dpkg, runs the installed programs, removes it and checks that
# nothing is left behind. Usage: dpkg_install_test.sh DEB VERSION [FILE...]
# FILEs are further paths (below the root, without the leading /) the package must install.
#
# dpkg works on a private root folder (--root) whose database starts as a copy of this machine's,
# so the package's dependencies and files are checked against what the machine really has installed, while
# the machine itself, shared with other work and with dpkg runs of its own, is never changed. The
# maintainer scripts run without chroot and see DPKG_ROOT, as Debian's own packages do.
set -euo pipefail
deb="$1"
version="$2"
shift 2
[ -f "$deb" ] || { echo "no package at $deb"; exit 1; }

root=$(mktemp -d "${TMPDIR:-/tmp}/vivev-dpkg-root.XXXXXX")
trap 'rm -rf "$root"' EXIT
admin="$root/var/lib/dpkg"
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
cp /var/lib/dpkg/status "$admin/status"
# The installed packages' file lists too, so a file another package owns is a conflict here as well.
cp /var/lib/dpkg/info/*.list "$admin/info/"
: >"$admin/available"
force=(--force-script-chrootless)
[ "$(id -u)" -eq 0 ] || force+=(--force-not-root)
dpkg=(dpkg --root="$root" "${force[@]}")

# Everything outside dpkg's database, before and after.
files() { (cd "$root" && find . -path ./var/lib/dpkg -prune -o -print | sort); }
before=$(files)

echo "== dpkg -i"
"${dpkg[@]}" -i "$deb"
"${dpkg[@]}" -s vivev | grep -qx 'Status: install ok installed'

echo "== installed files"
expected=(
  usr/bin/vivev usr/bin/vivev-gui usr/bin/vivev-sim
  usr/share/man/man1/vivev.1.gz usr/share/man/man1/vivev-gui.1.gz usr/share/man/man1/vivev-sim.1.gz
  usr/share/man/ru/man1/vivev.1.gz usr/share/man/ru/man1/vivev-gui.1.gz
  usr/share/bash-completion/completions/vivev usr/share/bash-completion/completions/vivev-sim
  usr/share/applications/org.tessora.Vivev.desktop usr/share/metainfo/org.tessora.Vivev.metainfo.xml
  usr/share/icons/hicolor/scalable/apps/org.tessora.Vivev.svg
  usr/share/icons/hicolor/48x48/apps/org.tessora.Vivev.png
  usr/share/icons/hicolor/128x128/apps/org.tessora.Vivev.png
  usr/share/doc/vivev/copyright usr/share/doc/vivev/changelog.gz
  "$@"
)
missing=0
for f in "${expected[@]}"; do
  [ -e "$root/$f" ] || { echo "missing: /$f"; missing=1; }
done
"${dpkg[@]}" -L vivev | grep -v '/$' || true
[ "$missing" -eq 0 ]

echo "== the installed programs"
for p in vivev vivev-gui vivev-sim; do
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/$p" --version)
  echo "$out"
  [ "$out" = "$p $version" ] || { echo "expected '$p $version'"; exit 1; }
done

echo "== dpkg -r"
"${dpkg[@]}" -r vivev
if "${dpkg[@]}" -s vivev 2>/dev/null | grep -q '^Status: install'; then
  echo "vivev is still installed"; exit 1
fi
after=$(files)
if [ "$before" != "$after" ]; then
  echo "left behind:"; diff <(echo "$before") <(echo "$after") || true
  exit 1
fi
echo "removed without a trace"
