#!/bin/bash
# The Debian package as Debian's rules and a desktop meet it: built with CPack from this build tree,
# checked by lintian, unpacked into a scratch root, found through its desktop entry, started from
# it, and given a tessary:// link by xdg-open. Runs inside tests/support/run-isolated (private HOME,
# XDG folders, D-Bus session, X display).
#
#   package_test.sh <build folder>
set -euo pipefail
trap 'echo "package_test.sh: line $LINENO failed" >&2' ERR

build=$(realpath "$1")
source=$(realpath "$(dirname "$0")/../..")
[[ -n ${TESSARY_ISOLATED_SESSION:-} ]] || { echo "run me through tests/support/run-isolated" >&2; exit 2; }
work=$(mktemp -d)
launched=()
cleanup() {
  for pid in "${launched[@]}" $(running_pids); do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

root=$work/root
program=$root/usr/bin/tessary-launcher

# Launchers of the scratch root that are running now, by their executable.
# One find, not a readlink per process: beside a build there are thousands, and the waits poll.
running_pids() {
  find /proc -mindepth 2 -maxdepth 2 -name exe -lname "$program" 2>/dev/null | cut -d/ -f3
  return 0
}
wait_for() {  # wait_for SECONDS COMMAND...: until the command succeeds
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}
one_running() { [[ $(running_pids | wc -l) -eq 1 ]]; }
none_running() { [[ -z $(running_pids) ]]; }
# Sets window to the shown window's id. xdotool fails when a window vanishes while it searches,
# so the id is taken inside the waits.
shown_window() { window=$(xdotool search --onlyvisible --name '^Tessary$' 2>/dev/null | head -n 1) && [[ -n $window ]]; }

# Build and look inside.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(echo "$work"/pkg/*.deb)
[[ -f $deb ]] || fail "cpack made no .deb"
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for file in usr/bin/tessary-launcher usr/bin/tessary-registry \
  usr/share/man/man1/tessary-launcher.1.gz usr/share/man/man1/tessary-registry.1.gz \
  usr/share/doc/tessary-launcher/copyright usr/share/doc/tessary-launcher/changelog.gz \
  usr/share/applications/orvane.launcher.desktop usr/share/metainfo/orvane.launcher.metainfo.xml \
  usr/share/icons/hicolor/{32x32,128x128,256x256,512x512}/apps/orvane.launcher.png \
  usr/share/tessary-launcher/icons/tray/tray-gray.png usr/share/tessary-launcher/icons/tray/tray-green.png; do
  grep -qx "./$file" <<<"$contents" || fail "the package lacks /$file"
done
if grep -E 'standin|test-host|asset-server' <<<"$contents"; then fail "the package carries test programs"; fi
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libwebkit2gtk-4.1-0 libgtk-3-0 libsecret-1-0 libcurl4; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

# Debian's rules, as its archive checks them: any error or warning fails.
command -v lintian >/dev/null || fail "lintian is not installed (scripts/test installs it)"
lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log" >&2; fail "lintian finds faults in the package"; }

# The copyright file names every npm package the front end's bundle is built from: one added to
# the front end's dependencies must be added there too.
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/tessary-launcher/copyright >"$work/copyright"
uncredited=$(/usr/bin/python3 - "$source/frontend/package-lock.json" "$work/copyright" <<'PY'
import fnmatch, json, re, sys
lock = json.load(open(sys.argv[1]))
copyright = open(sys.argv[2]).read()
patterns = []
for paragraph in copyright.split('\n\n'):
    files = re.match(r'Files:((?:.*\n?)(?: .*\n?)*)', paragraph)
    if files:
        patterns += [p for p in files.group(1).split() if p.startswith('frontend/node_modules/')]
for path, package in lock['packages'].items():
    if path and not package.get('dev') and not package.get('devOptional'):
        name = path.rsplit('node_modules/', 1)[1]
        if not any(fnmatch.fnmatch(f'frontend/node_modules/{name}/package.json', p) for p in patterns):
            print(name)
PY
)
[[ -z $uncredited ]] || fail "the copyright file does not name these bundled npm packages: $uncredited"

# Unpack; the package's triggers would refresh the desktop database on a real install.
dpkg-deb -x "$deb" "$root"
export PATH=$root/usr/bin:$PATH
export XDG_DATA_DIRS=$root/usr/share:/usr/local/share:/usr/share
update-desktop-database "$root/usr/share/applications"
handler=$(gio mime x-scheme-handler/tessary | sed -n 1p)
[[ $handler == *orvane.launcher.desktop* ]] || fail "tessary:// is not handled by the entry: $handler"

# In the menu, with its icon, as a menu finds both: the entry among the applications to show, and
# its icon through the icon theme.
entry=$root/usr/share/applications/orvane.launcher.desktop
desktop-file-validate "$entry" || fail "the installed entry does not validate"
menu_icon=$(/usr/bin/python3 - <<'PY'
import gi
gi.require_version('Gtk', '3.0')
from gi.repository import Gio, Gtk
entry = [a for a in Gio.AppInfo.get_all() if a.get_id() == 'orvane.launcher.desktop']
if entry and entry[0].should_show() and entry[0].get_name() == 'Tessary':
    found = Gtk.IconTheme.get_default().lookup_by_gicon(entry[0].get_icon(), 48, 0)
    print(found.get_filename() if found else 'no icon')
else:
    print('not in the menu')
PY
)
[[ $menu_icon == "$root"/usr/share/icons/hicolor/*/apps/orvane.launcher.png ]] ||
  fail "the menu does not show Tessary with its icon: $menu_icon"

# Started from the menu entry; its window carries the icon. A loaded machine (the package case
# runs beside builds) can take long over a first start.
gtk-launch orvane.launcher >"$work/launch.log" 2>&1 &
launched+=($!)
wait_for 120 one_running || fail "gtk-launch did not start the installed launcher: $(cat "$work/launch.log")"
wait_for 120 shown_window || fail "the installed launcher shows no window"
icons=$(xprop -id "$window" _NET_WM_ICON)
[[ $icons == *'Icon (32 x 32)'* ]] || fail "the window carries no icon: ${icons:0:100}"
# No panel shows a tray here: the entry's Quit action, as a desktop's menu runs it, ends it.
/usr/bin/python3 -c 'from gi.repository import Gio; Gio.DesktopAppInfo.new("orvane.launcher.desktop").launch_action("quit", None)' ||
  fail "the entry's Quit action could not be run"
wait_for 30 none_running || fail "the launcher did not end on the entry's Quit action"

# A link starts it when it is not running, and goes to the running copy when it is.
xdg-open 'tessary://auth/callback?token=first' >"$work/open.log" 2>&1 &
launched+=($!)
wait_for 120 one_running || fail "xdg-open did not start the installed launcher for tessary://: $(cat "$work/open.log")"
first=$(running_pids)
wait_for 120 shown_window || fail "the launcher started by a link shows no window"
# The hand-over is a call on the session bus to the running copy; watch for it.
dbus-monitor --session "type='method_call',interface='org.gtk.Application'" >"$work/bus.log" 2>&1 &
launched+=($!)
sleep 0.5
xdg-open 'tessary://auth/callback?token=second' || fail "xdg-open failed while the launcher runs"
handed_over() { grep -q 'tessary://auth/callback?token=second' "$work/bus.log"; }
wait_for 30 handed_over || fail "the link did not reach the running launcher"
wait_for 30 one_running || fail "the second start did not end"
[[ $(running_pids) == "$first" ]] || fail "the first launcher did not keep running"
kill -TERM "$first"
wait_for 30 none_running || fail "the launcher did not end on SIGTERM"
echo "package test passed"
