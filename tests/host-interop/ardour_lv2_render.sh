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
# by a signal is run again on a fresh copy of the session, up to 5 times,
# saying so; only an export from a run that ended cleanly is compared.
# Exit 0: every export is what sbhost renders. Exit 1: one is not, or Ardour
# cannot load the plug-in. Exit 77: Ardour is not installed (CTest skips).
set -u
sbhost=$1
bundle=$(cd "$2" && pwd) || exit 1
here=$(cd "$(dirname "$0")" && pwd)

FRAMES=88200 # 2 s at 44100 Hz
LEAD=2048    # frames of constant level at the start, where the carrier shows alone
LONGEST_PREROLL=441000
ATTEMPTS=5
# Name, LV2 control ports by index (0: sin_min ... 5: boost) in their units,
# the VST 2 plug-in's normalised values by index, what the effect does.
CASES='boost 5=2 5=0.125 boost
fixed 4=50 4=0.5 carrier
swept 0=400,1=2000,2=1,3=0.3,4=50 0=0.02,1=0.1,2=1,3=0.3,4=0.5 carrier
swept-15k 0=10000,1=15000,2=1,3=1,4=100,5=0 0=0.5,1=0.75,2=1,3=1,4=1,5=0 carrier'

fail() {
  echo "FAIL: $1"
  exit 1
}

. "$here/find_scanner.sh"
find_scanner SB_ARDOUR_LUA ardour 'ardour*-lua' /usr/bin /usr/local/bin /opt/Ardour-*/bin
lua=$scanner
echo "Ardour's Lua session host: $lua"

work=$(mktemp -d "${TMPDIR:-/tmp}/ardour-lv2-render.XXXXXX") || exit 1
running=""
cleanup() {
  [ -n "$running" ] && kill "$running" 2>/dev/null && wait "$running" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
mkdir -p "$work/home" "$work/lv2" "$work/export" && ln -s "$bundle" "$work/lv2/sine-boost.lv2" || exit 1
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data"
export LV2_PATH="$work/lv2"
unset VST_PATH LXVST_PATH

# Runs a tool with a time limit, its output in $work/log; answers its status.
run() {
  timeout 120 "$@" >"$work/log" 2>&1 &
  running=$!
  wait "$running"
  status=$?
  running=""
  return $status
}

# Runs the Lua host on SCRIPT COMMAND ARGUMENTS until one run ends cleanly.
# Each run starts afresh: `make` makes $work/sb anew, and an export works on
# a fresh copy of it, $work/run. A run killed by a signal is a crash of
# Ardour's and is repeated, up to ATTEMPTS runs; any other failure ends the
# test.
ardour() {
  script=$1
  command=$2
  shift 2
  attempt=1
  while :; do
    if [ "$command" = make ]; then
      rm -rf "$work/sb"
    else
      rm -rf "$work/run" && cp -R "$work/sb" "$work/run" || exit 1
    fi
    run "$lua" "$script" "$command" "$@"
    status=$?
    grep -v -e '^Ignored automation data' -e 'encoder is not available' "$work/log"
    [ "$status" -eq 0 ] && break
    if [ "$status" -le 128 ] || [ "$status" -eq 124 ]; then
      fail "Ardour's $command ended with status $status"
    fi
    echo "Ardour crashed in attempt $attempt of $ATTEMPTS of its $command (status $status); it runs again in a fresh process"
    [ "$attempt" -lt "$ATTEMPTS" ] || fail "Ardour crashed in every one of $ATTEMPTS attempts at its $command"
    attempt=$((attempt + 1))
  done
  echo "Ardour's $command ended cleanly in attempt $attempt of $ATTEMPTS"
}

signal() { python3 "$here/ardour_signal.py" "$@" || fail "ardour_signal.py $1 failed"; }
signal input "$work/in.wav" $FRAMES $LEAD
ardour "$here/ardour_render.lua" make "$work/sb" sb $FRAMES
sources=$(echo "$work/sb/interchange"/*/audiofiles)
[ -f "$sources/input%L.wav" ] && [ -f "$sources/input%R.wav" ] || fail "the session has no region files to fill"
signal split "$work/in.wav" "$sources/input%L.wav" "$sources/input%R.wav"

# An export of 32-bit float WAV at the session's rate, without dither,
# normalising or added silence, in the folder of Ardour's own settings.
presets=$(echo "$work/config"/ardour*)
[ -d "$presets" ] || fail "Ardour made no settings folder in $work/config"
mkdir -p "$presets/export"
cat >"$presets/export/sine-boost-test.format" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<ExportFormatSpecification name="Sine Boost test float" id="6c3f0a52-9d1e-4b7a-8f35-2e4d6a1b7c90" with-cue="false" with-toc="false" with-mp4chaps="false" command="" analyse="false" soundcloud-upload="false">
  <Encoding id="F_WAV" type="T_Sndfile" extension="wav" name="WAV" has-sample-format="true" channel-limit="256"/>
  <SampleRate rate="1"/>
  <SRCQuality quality="SRC_SincBest"/>
  <EncodingOptions>
    <Option name="sample-format" value="SF_Float"/>
    <Option name="dithering" value="D_None"/>
    <Option name="tag-metadata" value="false"/>
    <Option name="tag-support" value="false"/>
    <Option name="broadcast-info" value="false"/>
  </EncodingOptions>
  <Processing>
    <Normalize enabled="false" loudness="no" dbfs="0" lufs="-23" dbtp="-1"/>
    <Silence>
      <Start><Trim enabled="false"/><Add enabled="false"/></Start>
      <End><Trim enabled="false"/><Add enabled="false"/></End>
    </Silence>
  </Processing>
</ExportFormatSpecification>
XML
preset=0b7d2f61-3c84-4e59-a1d6-95f0c3e8b247
cat >"$presets/export/sine-boost-test.preset" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="$preset" name="Sine Boost test">
  <ExportFormat id="6c3f0a52-9d1e-4b7a-8f35-2e4d6a1b7c90"/>
</ExportPreset>
XML

sets() { echo "$1" | tr ',' '\n' | sed 's/^/--set\n/'; }

signal constant "$work/constant.wav" $((LONGEST_PREROLL + LEAD))
while read -r name ports values effect; do
  rm -f "$work/export/$name.wav"
  ardour "$here/ardour_lv2_render.lua" export "$work/run" sb $FRAMES $preset "$work/export" "$name" "$ports"
  export="$work/export/$name.wav"
  [ -f "$export" ] || fail "Ardour wrote no $name.wav"

  preroll=0
  if [ "$effect" = carrier ]; then
    # shellcheck disable=SC2046
    "$sbhost" render -q -i "$work/constant.wav" -o "$work/carrier.wav" $(sets "$values") ||
      fail "sbhost cannot render the carrier of $name"
    preroll=$(python3 "$here/ardour_signal.py" offset "$work/carrier.wav" "$export" $LEAD) ||
      fail "Ardour's $name export does not start on sbhost's carrier within $LONGEST_PREROLL frames"
    echo "$name: Ardour ran the LV2 plug-in for $preroll frames before the first exported one"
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
