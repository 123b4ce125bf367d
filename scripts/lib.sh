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
  clang libclang-rt-14-dev clang-format
  libsecret-tools tinyproxy chromium python3-dbusmock openssl curl librsvg2-bin xdotool webkit2gtk-driver
  appstream dpkg-dev libgtk-3-bin x11-utils gir1.2-gtk-3.0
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

# build_tree DIR [cmake options...]: the options are given on every run, so a folder configured
# otherwise before is brought back to what the caller needs.
build_tree() {
  local dir=$1
  shift
  cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTESSARY_BUILD_FRONTEND=ON -DTESSARY_BUILD_LAUNCHER=ON "$@" >/dev/null
  cmake --build "$dir"
}

# The headless test executables (tests/unit): no display, no front end. The sanitizer trees
# build only these and the programs they start.
HEADLESS_TESTS=(
  account_server_test auth_test bridge_test core_test diagnostics_test download_test downloads_site_test http_test
  install_test platform_test product_tools_test session_test url_conformance_test url_test
)

# Cases whose expectations hold only at full speed: the body-gathering case counts how many pieces
# a one-byte-per-record body arrives in, which a sanitized test server sends too slowly to gather.
SANITIZER_SKIP='^HttpClientTest\.BodyPiecesGatherWhatArrivesTogether$'

# sanitizer_build NAME SANITIZERS: builds the headless tests in build-NAME with the sanitizers.
sanitizer_build() {
  local dir="$ROOT/build-$1"
  # Line tables are all a sanitizer report needs; full debug information only slows the build.
  cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
    -DTESSARY_SANITIZE="$2" -DTESSARY_WERROR=ON \
    -DTESSARY_BUILD_TESTS=ON -DTESSARY_BUILD_FRONTEND=OFF -DTESSARY_BUILD_LAUNCHER=OFF \
    -DTESSARY_PRODUCT_DOMAIN=tessary.localhost >/dev/null
  cmake --build "$dir" --target "${HEADLESS_TESTS[@]}"
}

# sanitizer_test NAME [SKIP]: runs the tests of build-NAME, leaving out SANITIZER_SKIP and the
# cases matching SKIP.
sanitizer_test() {
  ctest --test-dir "$ROOT/build-$1" --output-on-failure -j "$(nproc)" --timeout 600 -E "$SANITIZER_SKIP${2:+|$2}"
}
