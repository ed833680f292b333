#!/bin/sh
# A plug-in's state as Ardour saves it in a session file, taken by
# `sbhost state from-ardour` and rendered by `sbhost render --state`, against
# Ardour's own export of that session, bit for bit. For each case Ardour
# (headless, through its Lua session host) inserts the plug-in into a track,
# sets its parameters as a user's clicks would and saves the session; a
# second run loads the saved session, so that the plug-in plays as Ardour
# restored it, and exports it.
#   ardour_state.sh SBHOST PLUGIN
# Cases: our plug-in, whose values Ardour saves one by one, and LSP's stereo
# compressor (lsp-plugins-vst), whose state Ardour saves as a chunk; the
# second is skipped when the package is not installed.
# Each state taken from the session is also the state `sbhost state save`
# makes with the same values, byte for byte.
# Ardour runs the effect for some frames before the first exported one (its
# pre-roll), and our carrier's phase counts them: the frame count K is found
# from our case's export as the render test finds it (see ardour_render.sh)
# and rendered as --preroll K; that export must be sbhost's bit for bit.
# LSP's compressor gives results that differ in the last bit of quiet
# samples with where its blocks are cut (sbhost alone shows it with two
# block sizes), and Ardour's cycles around its pre-roll are not known: its
# export must come within LSP_LIMIT dBFS of sbhost's render.
# Ardour's own crashes are repeated as ardour_common.sh says.
# Exit 0: every export is what sbhost renders from the session's state.
# Exit 1: one is not, or a tool failed. Exit 77: Ardour is not installed.
set -u
sbhost=$1
plugin=$2
here=$(cd "$(dirname "$0")" && pwd)

FRAMES=88200 # 2 s at 44100 Hz
LEAD=2048
LONGEST_PREROLL=441000
LSP=/usr/lib/vst/lsp-plugins
LSP_LIMIT=-140
# Name, the plug-in as Ardour lists it, its library, its normalised values,
# and whether its carrier shows the pre-roll.
CASES="values sine_boost $plugin 0=0.02,1=0.1,2=1,3=0.3,4=0.5,5=0.25 carrier
chunk Compressor+Stereo $LSP/compressor-stereo.so 2=0.4,17=0.5,21=0.7 rest"

. "$here/ardour_common.sh"
ardour_setup ardour-state
ardour_vst_setup
cp "$plugin" "$work/vst/sine_boost.so" || exit 1
libraries="$work/vst/sine_boost.so"
if [ -f "$LSP/compressor-stereo.so" ]; then
  # LSP's effects load their shared core from their own folder.
  cp "$LSP/compressor-stereo.so" "$LSP"/lsp-plugins-vst2-*.so "$work/vst/" || exit 1
  libraries="$libraries $work/vst/compressor-stereo.so"
fi
# Ardour takes plug-ins only from its scanner's cache, and it treats a file
# modified within the second its cache was stamped as newer than the cache.
touch -d '1 minute ago' "$work/vst/"*.so || exit 1
for library in $libraries; do
  ardour_scan "$library" || fail "Ardour's scanner failed on $library (status $status)"
done
export_preset "$(echo "$template/cache"/ardour*)"

signal input "$work/in.wav" $FRAMES $LEAD
ardour_session "$work/in.wav" $FRAMES
mv "$work/sb" "$work/base" || exit 1
signal constant "$work/constant.wav" $((LONGEST_PREROLL + LEAD))

while read -r name listed library values effect; do
  listed=$(echo "$listed" | tr + " ")
  if [ ! -f "$library" ]; then
    echo "$name: SKIPPED: $library is not installed"
    continue
  fi
  rm -rf "$work/sb" && cp -R "$work/base" "$work/sb" || exit 1
  ardour "$name" configure "$work/run/sb" sb "$listed" "$values"
  # The session as Ardour saved it is the one every later run starts from.
  rm -rf "$work/sb" && mv "$work/run/sb" "$work/sb" || exit 1
  ardour "$name" export "$work/run/sb" sb $FRAMES $preset "$work/run/export" "$name" "" saved
  export="$work/export-$name.wav"
  mv "$work/run/export/$name.wav" "$export" || fail "Ardour wrote no $name.wav"

  "$sbhost" state from-ardour "$work/sb/sb.ardour" --route input --plugin "$library" -o "$work/$name.json" ||
    fail "sbhost cannot take the $name state from Ardour's session"
  "$sbhost" state show "$work/$name.json" || fail "sbhost cannot show the $name state"
  # shellcheck disable=SC2046
  "$sbhost" state save --plugin "$library" $(sets "$values") -o "$work/saved.json" ||
    fail "sbhost cannot save the $name state"
  cmp "$work/$name.json" "$work/saved.json" ||
    fail "the $name state taken from Ardour's session is not what sbhost saves with $values"

  preroll=0
  if [ "$effect" = carrier ]; then
    find_preroll "$name" "$export" --plugin "$library" --state "$work/$name.json"
  fi
  # As a batch renders a folder: the output takes the input's name.
  rm -rf "$work/out" && mkdir "$work/out" || exit 1
  "$sbhost" render -q --plugin "$library" -i "$work/in.wav" -o "$work/out/" --state "$work/$name.json" \
    --preroll "$preroll" || fail "sbhost cannot render $name from its state"
  echo "$name: Ardour's export against sbhost render --state --preroll $preroll"
  "$sbhost" diff "$export" "$work/out/in.wav" >"$work/log"
  status=$?
  cat "$work/log"
  if [ "$effect" = carrier ]; then
    [ "$status" -eq 0 ] || fail "Ardour's $name export is not what sbhost renders from the state"
  else
    largest=$(sed -n 's/^largest difference: \(.*\) dBFS$/\1/p' "$work/log")
    [ "$status" -eq 0 ] || { [ -n "$largest" ] && awk "BEGIN { exit !($largest <= $LSP_LIMIT) }"; } ||
      fail "Ardour's $name export differs from what sbhost renders from the state by more than $LSP_LIMIT dBFS"
  fi
  "$sbhost" diff "$export" "$work/in.wav" >/dev/null && fail "$name: the export is the input: the settings did nothing"
done <<EOF
$CASES
$CASES
EOF
echo "OK: each state taken from Ardour's session is what sbhost saves with the same values and renders as Ardour exports it, bit for bit (LSP's compressor: within $LSP_LIMIT dBFS); Ardour crashed $crashes times, each crashed run repeated"
