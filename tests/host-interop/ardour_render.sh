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
ATTEMPTS=5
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

fail() {
  echo "FAIL: $1"
  exit 1
}

# Ardour's tools, found as the scanner tests find theirs; the Lua session
# host is SB_ARDOUR_LUA when that is set.
. "$here/find_scanner.sh"
find_scanner SB_ARDOUR_LUA ardour 'ardour*-lua' /usr/bin /usr/local/bin /opt/Ardour-*/bin
lua=$scanner
find_scanner SB_ARDOUR_SCANNER ardour 'ardour*-vst-scanner' /usr/lib/ardour* /usr/local/lib/ardour* /opt/Ardour-*/lib
echo "Ardour's Lua session host: $lua; its VST scanner: $scanner"

# Everything Ardour writes goes into a folder of our own, removed at the end;
# a tool still running then (the test was stopped) is ended by its id.
work=$(mktemp -d "${TMPDIR:-/tmp}/ardour-render.XXXXXX") || exit 1
running=""
cleanup() {
  [ -n "$running" ] && kill "$running" 2>/dev/null && wait "$running" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
# Ardour's home: the scanner's cache and the export presets, made once in
# $work/template and copied afresh for each run of Ardour.
template=$work/template
mkdir -p "$template/home" "$work/vst"
export LXVST_PATH="$work/vst"
unset VST_PATH

# Runs a tool with a time limit and the home in the folder HOME, its output
# in $work/log; answers its status.
#   run HOME TOOL [ARGUMENT]...
run() {
  home=$1
  shift
  timeout 120 env HOME="$home/home" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    XDG_DATA_HOME="$home/data" "$@" >"$work/log" 2>&1 &
  running=$!
  wait "$running"
  status=$?
  running=""
  return $status
}

# Ardour takes plug-ins only from its scanner's cache, and it treats a file
# modified within the second its cache was stamped as newer than the cache.
cp "$plugin" "$work/vst/sine_boost.so" && touch -d '1 minute ago' "$work/vst/sine_boost.so" || exit 1
run "$template" env LD_LIBRARY_PATH="$(dirname "$scanner")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
  "$scanner" -f "$work/vst/sine_boost.so"
status=$?
cat "$work/log"
grep -qsF 'id="1383478578"' "$template/cache"/ardour*/vst/*.v2i ||
  fail "Ardour's scanner (status $status) does not list the plug-in"

signal() { python3 "$here/ardour_signal.py" "$@" || fail "ardour_signal.py $1 failed"; }

# Runs Ardour's Lua host (ardour_render.lua) on LABEL's ARGUMENTS until one
# run ends cleanly, each run in a fresh $work/run: a copy of the template
# home and, once it is made, of the session in $work/run/sb. A run killed by
# a signal is a crash of Ardour's and is repeated, up to ATTEMPTS runs; any
# other failure ends the test.
crashes=0
ardour() {
  label=$1
  shift
  attempt=1
  why=""
  while :; do
    rm -rf "$work/run" && mkdir -p "$work/run/export" && cp -R "$template/." "$work/run/" || exit 1
    if [ -d "$work/sb" ]; then
      cp -R "$work/sb" "$work/run/sb" || exit 1
    fi
    run "$work/run" "$lua" "$here/ardour_render.lua" "$@"
    status=$?
    grep -v -e '^Ignored automation data' -e 'encoder is not available' "$work/log"
    [ "$status" -eq 0 ] && break
    if [ "$status" -le 128 ] || [ "$status" -eq 124 ]; then
      fail "Ardour's $1 for $label ended with status $status"
    fi
    crashes=$((crashes + 1))
    last=$(grep -v -e '^[[:space:]]*$' -e '^timeout: ' "$work/log" | tail -n 1)
    why="${why}attempt $attempt crashed (status $status, SIG$(kill -l $((status - 128)) 2>/dev/null)): ${last:-no output}; "
    echo "$label: Ardour crashed in attempt $attempt of $ATTEMPTS (status $status); its run is repeated in a fresh process and home"
    [ "$attempt" -lt "$ATTEMPTS" ] || fail "Ardour crashed in every one of $ATTEMPTS attempts at $label: ${why%; }"
    attempt=$((attempt + 1))
  done
  echo "$label: Ardour ran cleanly in attempt $attempt of $ATTEMPTS${why:+ (${why%; })}"
}

# An export of 32-bit float WAV at the session's rate, without dither,
# normalising or added silence, in the folder of Ardour's own settings (named
# after Ardour's major version, as its cache folder is).
cache=$(echo "$template/cache"/ardour*)
presets=$template/config/${cache##*/}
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

# The values of a case as sbhost's options and as INDEX=VALUE words.
sets() { [ "$1" = - ] || echo "$1" | tr ',' '\n' | sed 's/^/--set\n/'; }
words() { [ "$1" = - ] || echo "$1" | tr ',' ' '; }

signal input "$work/in.wav" $FRAMES $LEAD
ardour session make "$work/run/sb" sb $FRAMES
mv "$work/run/sb" "$work/sb" || exit 1
sources=$(echo "$work/sb/interchange"/*/audiofiles)
[ -f "$sources/input%L.wav" ] && [ -f "$sources/input%R.wav" ] || fail "the session has no region files to fill"
signal split "$work/in.wav" "$sources/input%L.wav" "$sources/input%R.wav"

signal constant "$work/constant.wav" $((LONGEST_PREROLL + LEAD))
while read -r name values effect; do
  ardour "$name" export "$work/run/sb" sb $FRAMES $preset "$work/run/export" "$name" \
    "$([ "$values" = - ] || echo "$values")"
  export="$work/export-$name.wav"
  mv "$work/run/export/$name.wav" "$export" || fail "Ardour wrote no $name.wav"

  # K: the frame from which the carrier that sbhost renders from frame 0 on
  # a constant input equals the export's constant lead. It is not assumed:
  # Ardour's count of cycles before an export varies.
  preroll=0
  if [ "$effect" = carrier ]; then
    # shellcheck disable=SC2046
    "$sbhost" render -i "$work/constant.wav" -o "$work/carrier.wav" $(sets "$values") >/dev/null ||
      fail "sbhost cannot render the carrier of $name"
    preroll=$(python3 "$here/ardour_signal.py" offset "$work/carrier.wav" "$export" $LEAD) ||
      fail "Ardour's $name export does not start on sbhost's carrier within $LONGEST_PREROLL frames"
    echo "$name: Ardour ran the effect for $preroll frames before the first exported one"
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
