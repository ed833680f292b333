#!/bin/sh
# Renders a short stereo signal through the plug-in inside Ardour, headless,
# and compares each export with `sbhost render` of the same input and values
# and with the tests' own formulation of the sound (REFERENCE), which does
# not change with the plug-in's build.
#   ardour_render.sh SBHOST REFERENCE PLUGIN
# Ardour runs the effect for some frames before the first exported one (its
# export and latency pre-roll), and the carrier's phase counts them: the
# test finds that count K from each carrier case's export and then requires
# the export to equal `sbhost render --preroll K` and the reference after K
# frames bit for bit.
# Ardour's headless host itself crashes now and then (its heap goes wrong,
# with our plug-in, another or none), before, during or after an export, and
# an export from a run that crashed may have a sample or two overwritten. So
# each run (one case per process) counts only when its process ended
# cleanly; one killed by a signal is repeated in a fresh process with a fresh
# home and copy of the session, up to ATTEMPTS times, and the output says how
# many attempts each run took and why. An export from a clean run that
# differs fails at once.
# Exit 0: every export is what sbhost and the reference render. Exit 1: one
# is not, Ardour failed otherwise or crashed in every attempt, or Ardour is
# installed but its tools are missing or do not list the plug-in.
# Exit 77: Ardour is not installed (CTest skips).
set -u
sbhost=$1
reference=$2
plugin=$3
here=$(cd "$(dirname "$0")" && pwd)

FRAMES=132300 # 3 s at 44100 Hz
LEAD=2048     # frames of constant level at the start, where the carrier shows alone
# K is searched up to here: far beyond the few cycles Ardour runs first.
LONGEST_PREROLL=441000
# Name, normalised values by index, and what the effect should do. The last
# two are the carrier alone at its highest frequencies: their large phases
# make a change of one unit in the last place of a phase factor show in
# hundreds of samples.
CASES='defaults - identity
boost 5=0.125 boost
fixed 4=0.5 carrier
swept 0=0.02,1=0.1,2=1,3=0.3,4=0.5 carrier
fixed-5k 3=1,4=1,5=0 carrier
swept-15k 0=0.5,1=0.75,2=1,3=1,4=1,5=0 carrier'

# Ardour's tools, found as the scanner tests find theirs; the Lua session
# host is SB_ARDOUR_LUA when that is set. Everything Ardour writes goes into
# $work, its home into $template.
. "$here/ardour_common.sh"
ardour_setup ardour-render
ardour_vst_setup

# Ardour takes plug-ins only from its scanner's cache, and it treats a file
# modified within the second its cache was stamped as newer than the cache.
cp "$plugin" "$work/vst/sine_boost.so" && touch -d '1 minute ago' "$work/vst/sine_boost.so" || exit 1
ardour_scan "$work/vst/sine_boost.so"
status=$?
grep -qsF 'id="1383478578"' "$template/cache"/ardour*/vst/*.v2i ||
  fail "Ardour's scanner (status $status) does not list the plug-in"

export_preset "$(echo "$template/cache"/ardour*)"

# The values of a case as INDEX=VALUE words.
words() { [ "$1" = - ] || echo "$1" | tr ',' ' '; }

signal input "$work/in.wav" $FRAMES $LEAD
ardour_session "$work/in.wav" $FRAMES

signal constant "$work/constant.wav" $((LONGEST_PREROLL + LEAD))
while read -r name values effect; do
  ardour "$name" export "$work/run/sb" sb $FRAMES $preset "$work/run/export" "$name" \
    "$([ "$values" = - ] || echo "$values")"
  export="$work/export-$name.wav"
  mv "$work/run/export/$name.wav" "$export" || fail "Ardour wrote no $name.wav"

  preroll=0
  if [ "$effect" = carrier ]; then
    # shellcheck disable=SC2046
    find_preroll "$name" "$export" $(sets "$values")
  fi

  # shellcheck disable=SC2046
  "$sbhost" render -i "$work/in.wav" -o "$work/sbhost.wav" $(sets "$values") --preroll "$preroll" >/dev/null ||
    fail "sbhost cannot render $name"
  echo "$name: Ardour's export against sbhost render $(sets "$values" | tr '\n' ' ')--preroll $preroll"
  "$sbhost" diff "$export" "$work/sbhost.wav" || fail "Ardour's $name export is not what sbhost renders"
  # shellcheck disable=SC2046
  "$reference" "$work/in.wav" "$work/reference.wav" "$preroll" $(words "$values") ||
    fail "the reference cannot render $name"
  echo "$name: Ardour's export against the reference after $preroll frames"
  "$sbhost" diff "$export" "$work/reference.wav" || fail "Ardour's $name export is not the reference"

  "$sbhost" diff "$export" "$work/in.wav" >"$work/log"
  status=$?
  case $effect/$status in
  identity/0 | boost/1 | carrier/1) ;;
  *) cat "$work/log" && fail "$name: the export compared with the input ends with status $status" ;;
  esac
done <<EOF
$CASES
EOF
echo "OK: Ardour renders every case as sbhost and the reference do (Ardour crashed $crashes times; each crashed run was repeated)"
