#!/bin/sh
# A plug-in's state as Ardour saves it in a session file, taken by
# `sbhost state from-ardour` and rendered by `sbhost render --state`, against
# Ardour's own export of that session, bit for bit. For each case Ardour
# (headless, through its Lua session host) inserts the plug-in into a track,
# sets its parameters as a user's clicks would and saves the session; a
# second run loads the saved session, so that the plug-in plays as Ardour
# restored it, and exports it.
#   ardour_state.sh SBHOST PLUGIN [batch]
# Cases: our plug-in, whose values Ardour saves one by one, and LSP's stereo
# compressor (lsp-plugins-vst), whose state Ardour saves as a chunk; the
# second is skipped when the package is not installed.
# Each state taken from the session is also the state `sbhost state save`
# makes with the same values, byte for byte.
# With `batch`, a new user's trial instead (skipped without LSP's package):
# LSP's compressor set in a session that is saved, its state taken, and a
# folder of takes that Ardour exports in turn, each through the session as
# it was saved, rendered by an `sbhost render` batch with --state (one for
# each pre-roll below).
# How Ardour 7.3's headless host feeds a plug-in: cycles of CYCLE frames
# (its block size); when the session loads, the plug-in is made, switched
# on, given its chunk and switched on again, and it runs on silence while
# the session idles and through the export's pre-roll. The export starts
# inside a cycle, one of PHASES frames into it: Ardour cuts that cycle there
# (silence, then the rest with the first exported frames) and goes on with
# whole cycles, the last one too. `sbhost render --block CYCLE --preroll K`
# cuts the input the same way when K leaves that phase over a multiple of
# CYCLE. How many
# cycles Ardour ran first differs from run to run. Our carrier's phase shows
# it (as ardour_render.sh finds it), and our case renders with that K.
# LSP's compressor gives results that differ in the last bit of quiet
# samples with where its blocks are cut, and with how many frames it
# processed before, modulo LSP_PERIOD (pre-rolls LSP_PERIOD apart render the
# same bits, which the test checks). Nothing shows how many cycles Ardour ran
# before its export, so its export must be sbhost's render bit for bit with
# K = phase + CYCLE × j for a phase of PHASES and a j from 0 to 3.
# Should Ardour cut its cycles otherwise (the phase of 768 shows only on a
# busy machine, now and then; there may be more), an LSP export that none of
# these renders gives is exported again, up to EXPORTS times, and the output
# says so; one that no export matches fails.
# Ardour's own crashes are repeated as ardour_common.sh says.
# Exit 0: every export is what sbhost renders from the session's state.
# Exit 1: one is not, or a tool failed. Exit 77: Ardour is not installed,
# or with `batch` LSP's compressor is not.
set -u
sbhost=$1
plugin=$2
mode=${3:-cases}
here=$(cd "$(dirname "$0")" && pwd)

FRAMES=88200 # 2 s at 44100 Hz
LEAD=2048
LONGEST_PREROLL=441000
CYCLE=1024
PHASES="752 768"
LSP_PERIOD=4096
EXPORTS=3
LSP=/usr/lib/vst/lsp-plugins
LSP_LIBRARY=$LSP/compressor-stereo.so
# Name, the plug-in as Ardour lists it, its library, its normalised values,
# and whether its carrier shows the pre-roll.
CASES="values sine_boost $plugin 0=0.02,1=0.1,2=1,3=0.3,4=0.5,5=0.25 carrier
chunk Compressor+Stereo $LSP_LIBRARY 2=0.4,17=0.5,21=0.7 lsp"
# The user's trial: three takes of a second each, of other loudness, and the
# values set on the compressor (threshold, release, ratio).
BATCH_FRAMES=44100
BATCH_SCALES="1 2.5 0.4"
BATCH_VALUES=17=0.35,20=0.5,21=0.8

. "$here/ardour_common.sh"
ardour_setup ardour-state
if [ "$mode" = batch ] && [ ! -f "$LSP_LIBRARY" ]; then
  echo "SKIPPED: the trial needs LSP's compressor, $LSP_LIBRARY (lsp-plugins-vst)"
  exit 77
fi
ardour_vst_setup
libraries=""
if [ "$mode" != batch ]; then
  cp "$plugin" "$work/vst/sine_boost.so" || exit 1
  libraries="$work/vst/sine_boost.so"
fi
if [ -f "$LSP_LIBRARY" ]; then
  # LSP's effects load their shared core from their own folder.
  cp "$LSP_LIBRARY" "$LSP"/lsp-plugins-vst2-*.so "$work/vst/" || exit 1
  libraries="$libraries $work/vst/compressor-stereo.so"
fi
# Ardour takes plug-ins only from its scanner's cache, and it treats a file
# modified within the second its cache was stamped as newer than the cache.
touch -d '1 minute ago' "$work/vst/"*.so || exit 1
for library in $libraries; do
  ardour_scan "$library" || fail "Ardour's scanner failed on $library (status $status)"
done
export_preset "$(echo "$template/cache"/ardour*)"

# The pre-rolls an LSP export may need.
prerolls=""
for phase in $PHASES; do
  for j in 0 1 2 3; do
    prerolls="$prerolls $((phase + CYCLE * j))"
  done
done

# Renders INPUT (a file, or a folder as a batch) through LSP's compressor
# from STATE with each of the pre-rolls, into the folders OUT-K, each file
# under its input's name.
#   lsp_renders INPUT STATE OUT
lsp_renders() {
  for preroll in $prerolls; do
    rm -rf "$3-$preroll" && mkdir "$3-$preroll" || exit 1
    "$sbhost" render -q --plugin "$LSP_LIBRARY" -i "$1" -o "$3-$preroll/" --state "$2" --block $CYCLE \
      --preroll "$preroll" || fail "sbhost cannot render $1 from $2"
  done
}

# Has Ardour export the session $work/sb as LABEL.wav into EXPORT until it
# is one of lsp_renders' files OUT-K/NAME bit for bit, up to EXPORTS times,
# and sets `preroll` to that K; fails, saying how each export differed from
# the render nearest it, when none is.
#   lsp_export LABEL FRAMES EXPORT OUT NAME
lsp_export() {
  export_attempt=1
  differed=""
  while :; do
    ardour "$1" export "$work/run/sb" sb "$2" $preset "$work/run/export" "$1" "" saved
    mv "$work/run/export/$1.wav" "$3" || fail "Ardour wrote no $1.wav"
    # The render it is nearest, by the count of samples that differ.
    fewest=""
    for preroll in $prerolls; do
      "$sbhost" diff "$3" "$4-$preroll/$5" >"$work/log" && return 0
      count=$(sed -n 's/^differ: \([0-9]*\) of .*/\1/p' "$work/log")
      if [ -z "$fewest" ] || [ "${count:-0}" -lt "$fewest" ]; then
        fewest=${count:-0}
        against="nearest --preroll $preroll: $(tr '\n' ' ' <"$work/log")"
      fi
    done
    differed="${differed}export $export_attempt $against; "
    echo "$1: Ardour's export $export_attempt of $EXPORTS is none of sbhost's renders: Ardour cut its cycles" \
      "otherwise ($against)"
    [ "$export_attempt" -lt "$EXPORTS" ] ||
      fail "$1: none of $EXPORTS exports by Ardour is what sbhost renders from the state: ${differed%; }"
    export_attempt=$((export_attempt + 1))
  done
}

if [ "$mode" = batch ]; then
  mkdir "$work/takes" || exit 1
  take=1
  for scale in $BATCH_SCALES; do
    signal input "$work/takes/take-$take.wav" $BATCH_FRAMES $LEAD "$scale"
    take=$((take + 1))
  done
  ardour_session "$work/takes/take-1.wav" $BATCH_FRAMES
  ardour trial configure "$work/run/sb" sb "Compressor Stereo" "$BATCH_VALUES"
  rm -rf "$work/sb" && mv "$work/run/sb" "$work/sb" || exit 1
  "$sbhost" state from-ardour "$work/sb/sb.ardour" --route input --plugin "$LSP_LIBRARY" -o "$work/trial.json" ||
    fail "sbhost cannot take the compressor's state from Ardour's session"
  lsp_renders "$work/takes/" "$work/trial.json" "$work/out"
  # Ardour exports each take in turn through the session as it was saved.
  for input in "$work/takes"/*.wav; do
    name=$(basename "$input" .wav)
    session_input "$input"
    lsp_export "$name" $BATCH_FRAMES "$work/export-$name.wav" "$work/out" "$name.wav"
    echo "$name: Ardour's export is the batch's render with --block $CYCLE --preroll $preroll, bit for bit"
    "$sbhost" diff "$work/export-$name.wav" "$input" >/dev/null &&
      fail "$name: the export is the input: the settings did nothing"
  done
  echo "OK: every take Ardour exported is, bit for bit, what an sbhost batch with the state taken from its session" \
    "renders with one of the pre-rolls; Ardour crashed $crashes times, each crashed run repeated"
  exit 0
fi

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
  export="$work/export-$name.wav"
  if [ "$effect" = carrier ]; then
    ardour "$name" export "$work/run/sb" sb $FRAMES $preset "$work/run/export" "$name" "" saved
    mv "$work/run/export/$name.wav" "$export" || fail "Ardour wrote no $name.wav"
  fi

  "$sbhost" state from-ardour "$work/sb/sb.ardour" --route input --plugin "$library" -o "$work/$name.json" ||
    fail "sbhost cannot take the $name state from Ardour's session"
  "$sbhost" state show "$work/$name.json" || fail "sbhost cannot show the $name state"
  # shellcheck disable=SC2046
  "$sbhost" state save --plugin "$library" $(sets "$values") -o "$work/saved.json" ||
    fail "sbhost cannot save the $name state"
  cmp "$work/$name.json" "$work/saved.json" ||
    fail "the $name state taken from Ardour's session is not what sbhost saves with $values"

  if [ "$effect" = carrier ]; then
    find_preroll "$name" "$export" --plugin "$library" --state "$work/$name.json"
    echo "$name: the pre-roll ends $((preroll % CYCLE)) frames into a cycle"
    # As a batch renders a folder: the output takes the input's name.
    rm -rf "$work/out" && mkdir "$work/out" || exit 1
    "$sbhost" render -q --plugin "$library" -i "$work/in.wav" -o "$work/out/" --state "$work/$name.json" \
      --block $CYCLE --preroll "$preroll" || fail "sbhost cannot render $name from its state"
    echo "$name: Ardour's export against sbhost render --state --block $CYCLE --preroll $preroll"
    "$sbhost" diff "$export" "$work/out/in.wav" || fail "Ardour's $name export is not what sbhost renders from the state"
  else
    lsp_renders "$work/in.wav" "$work/$name.json" "$work/out"
    lsp_export "$name" $FRAMES "$export" "$work/out" in.wav
    echo "$name: Ardour's export is sbhost render --state --block $CYCLE --preroll $preroll, bit for bit"
    "$sbhost" render -q --plugin "$library" -i "$work/in.wav" -o "$work/later.wav" --state "$work/$name.json" \
      --block $CYCLE --preroll $((preroll + LSP_PERIOD)) || fail "sbhost cannot render $name from its state"
    "$sbhost" diff "$export" "$work/later.wav" >/dev/null ||
      fail "$name: a pre-roll $LSP_PERIOD frames longer renders other bits: the four pre-rolls tried do not cover LSP's"
  fi
  "$sbhost" diff "$export" "$work/in.wav" >/dev/null && fail "$name: the export is the input: the settings did nothing"
done <<EOF
$CASES
$CASES
EOF
echo "OK: each state taken from Ardour's session is what sbhost saves with the same values and renders as Ardour" \
  "exports it, bit for bit; Ardour crashed $crashes times, each crashed run repeated"
