# Sourced by the packaging checks that build in a folder of their own:
# $work (removed on exit), fail MESSAGE, and quietly COMMAND..., which shows
# the command's output only if it fails.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }
quietly() {
  "$@" >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "failed: $*"; }
}
