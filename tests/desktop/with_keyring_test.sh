#!/bin/bash
# scripts/with-keyring as scripts/run uses it in a private session that has no Secret Service:
# the command finds one and the launcher's credential store keeps its record there; the keyring
# lies in a folder of its own, never under HOME or the session's XDG folders, and its daemon
# ends with the command. Runs inside tests/support/run-isolated (private HOME, XDG folders, D-Bus
# session, X display).
#
#   with_keyring_test.sh <build folder>
set -euo pipefail
trap 'echo "with_keyring_test.sh: line $LINENO failed" >&2' ERR

build=$(realpath "$1")
[[ -n ${TESSARY_ISOLATED_SESSION:-} ]] || { echo "run me through tests/support/run-isolated" >&2; exit 2; }
repo=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
secrets_on_bus() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets | grep -q true
}

secrets_on_bus && fail "a Secret Service runs before the test"
# The record a sign-in stores, stored and read back by the launcher's own credential store, and
# seen by another program of the session.
out=$("$repo/scripts/with-keyring" sh -c '
  "$1" store SECRET-with-keyring && "$1" load &&
  secret-tool lookup service orvane.launcher user oauth_tokens | grep -q "\"access_token\":\"SECRET-with-keyring\"" &&
  echo found' sh "$build/tests/credential_probe")
[[ $out == $'ok\nok\nfound' ]] || fail "the record was not kept: $out"
secrets_on_bus && fail "the keyring outlived the command"
for folder in "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"; do
  [[ -z $(find "$folder" -path '*keyring*' -print -quit) ]] || fail "keyring files were left in $folder"
done
# Its status is the command's.
status=0
"$repo/scripts/with-keyring" sh -c 'exit 7' || status=$?
[[ $status -eq 7 ]] || fail "with-keyring ended with $status, not the command's 7"
echo "with-keyring: ok"
