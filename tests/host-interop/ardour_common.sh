# shellcheck shell=sh
# What the Ardour tests share; sourced by ardour_render.sh,
# ardour_lv2_render.sh and ardour_state.sh, with `here` set to this folder.
#   ardour_setup NAME
# Finds Ardour's Lua session host (`lua`; SB_ARDOUR_LUA when that is set;
# exit 77 when Ardour is not installed) and makes the test's folder `work`,
# named after NAME and removed at the end; a tool still running then (the
# test was stopped) is ended by its id. Ardour's home, `template`, is made
# once in $work/template and copied afresh for each run of Ardour.
# Ardour's headless host itself crashes now and then (its heap goes wrong,
# with our plug-in, another or none), before, during or after an export, and
# an export from a run that crashed may have a sample or two overwritten: see
# `ardour` below.

fail() {
  echo "FAIL: $1"
  exit 1
}

. "$here/find_scanner.sh"

ardour_setup() {
  find_scanner SB_ARDOUR_LUA ardour 'ardour*-lua' /usr/bin /usr/local/bin /opt/Ardour-*/bin
  lua=$scanner
  work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX") || exit 1
  running=""
  trap ardour_cleanup EXIT
  trap 'exit 1' INT TERM HUP
  template=$work/template
  mkdir -p "$template/home" || exit 1
  crashes=0
}
ardour_cleanup() {
  [ -n "$running" ] && kill "$running" 2>/dev/null && wait "$running" 2>/dev/null
  rm -rf "$work"
}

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

# Finds Ardour's VST scanner (SB_ARDOUR_SCANNER when that is set) and makes
# $work/vst the one folder Ardour takes VST plug-ins from.
ardour_vst_setup() {
  find_scanner SB_ARDOUR_SCANNER ardour 'ardour*-vst-scanner' /usr/lib/ardour* /usr/local/lib/ardour* /opt/Ardour-*/lib
  echo "Ardour's Lua session host: $lua; its VST scanner: $scanner"
  mkdir -p "$work/vst" || exit 1
  export LXVST_PATH="$work/vst"
  unset VST_PATH
}

# Runs Ardour's VST scanner on LIBRARY, into the template home's cache, and
# shows what it said; answers its status.
#   ardour_scan LIBRARY
ardour_scan() {
  run "$template" env LD_LIBRARY_PATH="$(dirname "$scanner")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
    "$scanner" -f "$1"
  status=$?
  cat "$work/log"
  return $status
}

signal() { python3 "$here/ardour_signal.py" "$@" || fail "ardour_signal.py $1 failed"; }

# Runs Ardour's Lua host on ardour_render.lua's ARGUMENTS for LABEL until one
# run ends cleanly, each run in a fresh $work/run: a copy of the template
# home and, once it is made, of the session in $work/run/sb. So each run
# (one case per process) counts only when its process ended cleanly; one
# killed by a signal is a crash of Ardour's and is repeated in a fresh
# process, up to ATTEMPTS runs, and the output says how many attempts each
# run took and why. Any other failure ends the test.
#   ardour LABEL ARGUMENT...
ATTEMPTS=5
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

# Makes the session $work/sb of FRAMES frames of the input, a stereo file
# ardour_signal.py wrote, that each export then starts from.
#   ardour_session INPUT FRAMES
ardour_session() {
  ardour session make "$work/run/sb" sb "$2"
  mv "$work/run/sb" "$work/sb" || exit 1
  session_input "$1"
}

# Puts INPUT, a stereo file of the session's length, into the region of the
# session $work/sb, as its audio files.
#   session_input INPUT
session_input() {
  sources=$(echo "$work/sb/interchange"/*/audiofiles)
  [ -f "$sources/input%L.wav" ] && [ -f "$sources/input%R.wav" ] || fail "the session has no region files to fill"
  signal split "$1" "$sources/input%L.wav" "$sources/input%R.wav"
}

# Puts into the template home an export of 32-bit float WAV at the session's
# rate, without dither, normalising or added silence, named by `preset`, in
# the folder of Ardour's own settings. That folder is named after Ardour's
# major version, as FOUND is: a folder of its cache or settings Ardour made.
#   export_preset FOUND
preset=0b7d2f61-3c84-4e59-a1d6-95f0c3e8b247
export_preset() {
  [ -d "$1" ] || fail "Ardour made no folder of its own in ${1%/*}"
  presets=$template/config/${1##*/}
  mkdir -p "$presets/export" || exit 1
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
  cat >"$presets/export/sine-boost-test.preset" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="$preset" name="Sine Boost test">
  <ExportFormat id="6c3f0a52-9d1e-4b7a-8f35-2e4d6a1b7c90"/>
</ExportPreset>
XML
}

# Sets `preroll` to K, the frames Ardour ran the plug-in for before the
# first frame of EXPORT, the case NAME's export: the frame from which the
# carrier that `sbhost render OPTION...` gives from frame 0 of the constant
# input $work/constant.wav equals the export's constant lead (LEAD frames).
# It is not assumed: Ardour's count of cycles before an export varies. Uses
# `sbhost`, LEAD and LONGEST_PREROLL, which the test sets.
#   find_preroll NAME EXPORT OPTION...
find_preroll() {
  preroll_case=$1
  preroll_export=$2
  shift 2
  "$sbhost" render -q -i "$work/constant.wav" -o "$work/carrier.wav" "$@" ||
    fail "sbhost cannot render the carrier of $preroll_case"
  preroll=$(python3 "$here/ardour_signal.py" offset "$work/carrier.wav" "$preroll_export" $LEAD) ||
    fail "Ardour's $preroll_case export does not start on sbhost's carrier within $LONGEST_PREROLL frames"
  echo "$preroll_case: Ardour ran the plug-in for $preroll frames before the first exported one"
}

# The values of a case as sbhost's options.
sets() { [ "$1" = - ] || echo "$1" | tr ',' '\n' | sed 's/^/--set\n/'; }
