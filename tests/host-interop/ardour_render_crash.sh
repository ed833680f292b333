#!/bin/sh
# Proves that the Ardour render test tells a crash of Ardour's from a fault
# of ours: it runs ardour_render.sh with Ardour's Lua host behind a stand-in
# that misbehaves as MODE says, and checks the verdict and what it printed.
#   ardour_render_crash.sh MODE SBHOST REFERENCE PLUGIN
# MODE:
#   export-crash  The first export runs Ardour, then overwrites a sample of
#                 the file it exported and dies of a segmentation fault; the
#                 test must repeat that run, pass, and say so.
#   always-crash  Every run aborts; the test must give up after five.
#   error         Every run ends with status 1 (a failure, not a crash); the
#                 test must fail at once, without a second attempt.
# Exit 0: the verdict and output are as MODE wants; 1: not; 77: Ardour is
# not installed.
set -u
mode=$1
shift
here=$(cd "$(dirname "$0")" && pwd)

. "$here/find_scanner.sh"
find_scanner SB_ARDOUR_LUA ardour 'ardour*-lua' /usr/bin /usr/local/bin /opt/Ardour-*/bin
lua=$scanner

state=$(mktemp -d "${TMPDIR:-/tmp}/ardour-crash.XXXXXX") || exit 1
trap 'rm -rf "$state"' EXIT
# The stand-in gets ardour_render.lua's arguments after the script's path:
# $2 is the command, for an export $7 the folder and $8 the case.
cat >"$state/ardour-lua" <<EOF
#!/bin/sh
case $mode in
export-crash)
  if [ "\$2" = export ] && mkdir "$state/crashed" 2>/dev/null; then
    "$lua" "\$@"
    # A float sample at frame 1000, not the bits Ardour wrote.
    printf 'XXXX' | dd of="\$7/\$8.wav" bs=1 seek=8080 conv=notrunc 2>/dev/null
    kill -SEGV \$\$
  fi
  exec "$lua" "\$@"
  ;;
always-crash) kill -ABRT \$\$ ;;
error) exit 1 ;;
esac
EOF
chmod +x "$state/ardour-lua"

SB_ARDOUR_LUA=$state/ardour-lua sh "$here/ardour_render.sh" "$@" >"$state/out" 2>&1
status=$?
cat "$state/out"

fail() {
  echo "FAIL: $1"
  exit 1
}
says() { grep -q "$1" "$state/out"; }
case $mode in
export-crash)
  [ "$status" -eq 0 ] || fail "the render test failed (status $status) when Ardour crashed once"
  says '^defaults: Ardour crashed in attempt 1 of 5 (status 139)' || fail "no word of the crash"
  says '^defaults: Ardour ran cleanly in attempt 2 of 5 (attempt 1 crashed (status 139, SIGSEGV)' ||
    fail "no word of the second attempt and why"
  says '^boost: Ardour ran cleanly in attempt 1 of 5$' || fail "the next case did not run once"
  ;;
always-crash)
  [ "$status" -eq 1 ] || fail "the render test ended with status $status when Ardour always crashed"
  says '^FAIL: Ardour crashed in every one of 5 attempts at session: attempt 1 crashed (status 134, SIGABRT)' ||
    fail "no word of five crashes"
  [ "$(grep -c 'crashed in attempt' "$state/out")" -eq 5 ] || fail "not five attempts"
  ;;
error)
  [ "$status" -eq 1 ] || fail "the render test ended with status $status when Ardour failed"
  says "^FAIL: Ardour's make for session ended with status 1$" || fail "no word of the failure"
  ! says 'attempt' || fail "a failure that is not a crash was repeated"
  ;;
*) fail "unknown mode $mode" ;;
esac
echo "OK: the Ardour render test handles $mode as it should"
