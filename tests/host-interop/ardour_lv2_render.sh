#!/bin/sh
# Renders a short stereo signal through the LV2 plug-in inside Ardour,
# headless, and compares each export with `sbhost render` of the same input
# through the VST 2 plug-in with the matching normalised values.
#   ardour_lv2_render.sh SBHOST BUNDLE
# Ardour loads the plug-in by its URI from the bundle, found through
# LV2_PATH. It runs the effect for some frames before the first exported one
# (its pre-roll), and the carrier's phase counts them from the plug-in's
# activation: as in the VST 2 render test (ardour_render.sh), the count K
# comes from each carrier case's export, and the export must equal
# `sbhost render --preroll K` bit for bit.
# Ardour's Lua host crashes by itself now and then (a double free inside
# Ardour, with or without any plug-in): a case whose Ardour process is killed
# by a signal is run again in a fresh process and home on a fresh copy of the
# session, up to 5 times, saying so; only an export from a run that ended
# cleanly is compared (ardour_common.sh).
# Exit 0: every export is what sbhost renders. Exit 1: one is not, or Ardour
# cannot load the plug-in. Exit 77: Ardour is not installed (CTest skips).
set -u
sbhost=$1
bundle=$(cd "$2" && pwd) || exit 1
here=$(cd "$(dirname "$0")" && pwd)

FRAMES=88200 # 2 s at 44100 Hz
LEAD=2048    # frames of constant level at the start, where the carrier shows alone
LONGEST_PREROLL=441000
# Name, LV2 control ports by index (0: sin_min ... 5: boost) in their units,
# the VST 2 plug-in's normalised values by index, what the effect does.
CASES='boost 5=2 5=0.125 boost
fixed 4=50 4=0.5 carrier
swept 0=400,1=2000,2=1,3=0.3,4=50 0=0.02,1=0.1,2=1,3=0.3,4=0.5 carrier
swept-15k 0=10000,1=15000,2=1,3=1,4=100,5=0 0=0.5,1=0.75,2=1,3=1,4=1,5=0 carrier'

. "$here/ardour_common.sh"
ardour_setup ardour-lv2-render
echo "Ardour's Lua session host: $lua"
mkdir -p "$work/lv2" && ln -s "$bundle" "$work/lv2/sine-boost.lv2" || exit 1
export LV2_PATH="$work/lv2"
unset VST_PATH LXVST_PATH

signal input "$work/in.wav" $FRAMES $LEAD
ardour_session "$work/in.wav" $FRAMES

# Ardour names the folder of its settings after its major version; the
# session it made has made it.
export_preset "$(echo "$work/run/config"/ardour*)"

signal constant "$work/constant.wav" $((LONGEST_PREROLL + LEAD))
while read -r name ports values effect; do
  ardour "$name" export "$work/run/sb" sb $FRAMES $preset "$work/run/export" "$name" "$ports" lv2
  export="$work/export-$name.wav"
  mv "$work/run/export/$name.wav" "$export" || fail "Ardour wrote no $name.wav"

  preroll=0
  if [ "$effect" = carrier ]; then
    # shellcheck disable=SC2046
    find_preroll "$name" "$export" $(sets "$values")
  fi
  # shellcheck disable=SC2046
  "$sbhost" render -q -i "$work/in.wav" -o "$work/sbhost.wav" $(sets "$values") --preroll "$preroll" ||
    fail "sbhost cannot render $name"
  echo "$name: Ardour's export of the LV2 plug-in at $ports against sbhost render $(sets "$values" | tr '\n' ' ')--preroll $preroll"
  "$sbhost" diff "$export" "$work/sbhost.wav" || fail "Ardour's $name export is not what sbhost renders"
  "$sbhost" diff "$export" "$work/in.wav" >/dev/null && fail "$name: the export is the input unchanged"
done <<EOF
$CASES
EOF
echo "OK: Ardour renders every case through the LV2 plug-in as sbhost does through the VST 2 plug-in"
