# Shared by scripts/run and scripts/test: install what is missing, then build. Sourced, not run.
# shellcheck shell=bash

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# What building and running the launcher needs.
RUN_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libnotify-dev libsecret-1-dev
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libasio-dev libbrotli-dev libicu-dev
  gnome-keyring dbus dbus-x11 xvfb xauth xdg-utils desktop-file-utils libglib2.0-bin
)
# What the tests need on top.
TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format lld
  libsecret-tools tinyproxy chromium python3-dbusmock openssl curl librsvg2-bin xdotool webkit2gtk-driver
  appstream dpkg-dev lintian libgtk-3-bin x11-utils gir1.2-gtk-3.0
)

# Each stage's heading carries the time since the script started, so a CI log shows where time goes.
say() { printf '\033[1m==> [%d:%02d] %s\033[0m\n' $((SECONDS / 60)) $((SECONDS % 60)) "$*" >&2; }

ensure_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  say "Installing Debian packages: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

ensure_node() {
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    echo "Node.js 20.19 or later with npm is needed to build the front end; it is not installed." >&2
    exit 1
  fi
  if ! node -e 'const [a,b]=process.versions.node.split(".").map(Number); process.exit(a>20||(a===20&&b>=19)?0:1)'; then
    echo "Node.js 20.19 or later is needed to build the front end; found $(node --version)." >&2
    exit 1
  fi
}

# npm ci only when the lockfile changed since the last install.
ensure_npm_deps() {
  local dir="$ROOT/frontend"
  local stamp="$dir/node_modules/.lock-hash"
  local want
  want=$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    say "Installing front-end packages (npm ci)"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    echo "$want" >"$stamp"
  fi
}

# build_preset NAME [BUILD-ARGS...]: configures and builds the tree of a preset in CMakePresets.json
# (BUILD-ARGS go to the build: a target, a job count). The preset's settings are given on every run,
# so a folder configured otherwise before is brought back to them.
build_preset() {
  local preset=$1
  shift
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" "$@"
}
