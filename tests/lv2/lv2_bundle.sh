#!/bin/sh
# The LV2 bundle as LV2's own tools read it and as LV2 hosts render through it.
#   lv2_bundle.sh validate BUNDLE
#     sord_validate finds no error in the bundle's data read together with
#     the LV2 specification's own data; sordi parses each file with nothing
#     on standard error.
#   lv2_bundle.sh info BUNDLE GENERATOR COUNT
#     lv2info lists the ports and presets as the documentation's tables have
#     them: the tables the bundle's data generator prints (`--docs`), with
#     the four audio ports and a control port for each of the COUNT
#     parameters.
#   lv2_bundle.sh docs BUNDLE GENERATOR PAGE
#     the documentation page PAGE holds each of those tables verbatim.
#   lv2_bundle.sh render BUNDLE SBHOST
#     lv2apply and lv2file render a table of settings bit for bit as
#     `sbhost render` does through the VST 2 plug-in with the normalised
#     values that match them.
#   lv2_bundle.sh gstreamer BUNDLE SBHOST GENERATOR COUNT
#     GStreamer lists the plug-in as an element with a property per control
#     port (COUNT of them) and the presets of the generator's tables, and renders a table of settings and each preset bit for bit as
#     `sbhost render` does at 44100 Hz, in two buffer sizes, and as lv2apply
#     does at 48000 and 96000 Hz.
# Exit 0: all holds. Exit 1: something does not. Exit 77: a tool the mode
# needs is not installed (CTest skips).
set -u
mode=$1
bundle=$2
URI=urn:sine-boost:lv2

fail() {
  echo "FAIL: $1"
  exit 1
}
need() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed" && exit 77; }
  done
}

# COUNT, the number of parameters, as given or printed by the program
# given (the build's sb_param_count, which reads the parameter table).
count_of() {
  case $1 in
  '' | *[!0-9]*) "$1" || { echo "FAIL: $1 does not count the parameters" >&2 && return 1; } ;;
  *) echo "$1" ;;
  esac
}

# The presets' names in $work/presets: the first column of the presets'
# table in the generator's tables ($work/docs).
docs_presets() {
  awk -F'|' '/^\| Preset \|/ { on = 1; next } on && /^\|---/ { next } on && /^\|/ { print $2 } !/^\|/ { on = 0 }' \
    "$work/docs" | sed 's/^ *//; s/ *$//' >"$work/presets"
  [ -s "$work/presets" ] || fail "the generator's tables list no preset"
}

# A list A=B,C=D as options: OPTION A=B OPTION C=D, with SEPARATOR for =.
options() { [ "$2" = - ] || echo "$2" | tr ',' '\n' | sed "s/=/$3/; s/^/$1\n/"; }

[ -f "$bundle/manifest.ttl" ] || fail "$bundle holds no manifest.ttl"
# Absolute: relative references in the data resolve against the file's URI.
bundle=$(cd "$bundle" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/lv2-bundle.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP
# Hosts find the bundle, and only it, through LV2_PATH.
mkdir "$work/path" && ln -s "$bundle" "$work/path/sine-boost.lv2" || exit 1
export LV2_PATH="$work/path"

validate() {
  need sord_validate sordi
  # The specification's data: the bundles that lv2-dev installs.
  spec=""
  for dir in /usr/lib/lv2 /usr/local/lib/lv2; do
    for name in schemas core units port-props port-groups presets; do
      [ -d "$dir/$name.lv2" ] && spec="$spec $(echo "$dir/$name.lv2"/*.ttl)"
    done
    [ -n "$spec" ] && break
  done
  [ -n "$spec" ] || fail "the LV2 specification's data (lv2-dev) is not installed"
  # Its exit status is 0 even with errors: the summary line tells.
  # shellcheck disable=SC2086
  sord_validate "$bundle"/*.ttl $spec >"$work/validate" 2>&1
  tail -n 1 "$work/validate"
  grep -qE '^Found 0 errors among [0-9]+ files' "$work/validate" ||
    { cat "$work/validate" && fail "sord_validate finds errors in the bundle's data"; }
  for file in "$bundle"/*.ttl; do
    sordi "$file" >/dev/null 2>"$work/sordi" || fail "sordi cannot read $file"
    [ -s "$work/sordi" ] && { cat "$work/sordi" && fail "sordi complains about $file"; }
    echo "sordi reads $(basename "$file") without a complaint"
  done
}

info() {
  need lv2info
  generator=$3
  controls=$(count_of "$4") || exit 1
  ports=$((controls + 4))
  "$generator" --docs >"$work/docs" || fail "the bundle's data generator does not print its tables"
  lv2info "$URI" >"$work/info" 2>"$work/info-errors" || fail "lv2info does not find $URI"
  [ -s "$work/info-errors" ] && { cat "$work/info-errors" && fail "lv2info complains"; }
  # The ports' lines, in lilv's words.
  grep -E '^[[:space:]]*(Port [0-9]|Symbol:|Name:|Minimum:|Maximum:|Default:|Properties:|[0-9.]+ = )' "$work/info" |
    sed 's/^[[:space:]]*//' >"$work/ports"
  # The same lines from the tables' rows: the audio ports' table has five
  # columns, the control ports' six (a range "MIN to MAX, DEFAULT", or
  # "0 or 1 (toggle), DEFAULT" for a toggle).
  awk -F'|' '
    function trim(s) { gsub(/^[ `]+|[ `]+$/, "", s); return s }
    BEGIN { print "Name:              Sine Boost" }
    $2 ~ /^ *[0-9]+ *$/ {
      printf "Port %d:\nSymbol:      %s\nName:        %s\n", trim($2), trim($3), trim($4)
      if (NF == 8) {
        split(trim($5), range, ", ")
        split(range[1], bounds, " ")
        printf "Minimum:     %f\nMaximum:     %f\nDefault:     %f\n", bounds[1], bounds[3], range[2]
        if (range[1] ~ /toggle/) print "Properties:  http://lv2plug.in/ns/lv2core#toggled"
      }
    }' "$work/docs" >"$work/expected"
  [ "$(grep -c '^Port' "$work/expected")" -eq "$ports" ] || fail "the generator's tables do not list $ports ports"
  diff "$work/expected" "$work/ports" || fail "lv2info lists other ports than documented"
  # Each preset of the tables, as lv2info lists it.
  docs_presets
  while read -r preset; do
    grep -qF "$preset" "$work/info" || fail "lv2info lists no preset \"$preset\""
  done <"$work/presets"
  echo "lv2info lists the $ports ports and the $(wc -l <"$work/presets") presets as documented"
  # The units, which lv2info does not show, as the data has them.
  for unit in 'units:hz' 'units:pc' 'units:coef'; do
    grep -qF "units:unit $unit" "$bundle/sine-boost.ttl" || fail "no port has the unit $unit"
  done
}

docs() {
  generator=$3
  page=$4
  "$generator" --docs >"$work/docs" || fail "the bundle's data generator does not print its tables"
  # Each table, as the generator prints it, stands in the page.
  python3 - "$work/docs" "$page" <<'EOF_PY' || fail "$page does not hold the LV2 tables as the parameter table makes them"
import sys
tables = open(sys.argv[1], encoding="utf-8").read().split("\n\n")
page = open(sys.argv[2], encoding="utf-8").read()
missing = [table for table in tables if table.strip() and table not in page]
for table in missing:
    print(f"not in {sys.argv[2]}:\n{table}")
sys.exit(1 if missing else 0)
EOF_PY
  echo "$page holds the generator's tables"
}

render() {
  need lv2apply lv2file
  sbhost=$3
  here=$(cd "$(dirname "$0")" && pwd)
  python3 "$here/../host-interop/ardour_signal.py" input "$work/in.wav" 30000 512 || fail "cannot make the input"
  # Name; the LV2 ports as SYMBOL=VALUE (natural units); the VST 2 plug-in's
  # normalised values as INDEX=VALUE; the preset whose values the ports are
  # ("-": none); what the effect does.
  while read -r name ports values preset effect; do
    # shellcheck disable=SC2046
    "$sbhost" render -q -i "$work/in.wav" -o "$work/sbhost.wav" $(options --set "$values" =) ||
      fail "sbhost cannot render $name"
    # shellcheck disable=SC2046
    lv2apply -i "$work/in.wav" -o "$work/lv2apply.wav" $(options -c "$ports" ' ') "$URI" >"$work/log" 2>&1 ||
      { cat "$work/log" && fail "lv2apply cannot render $name"; }
    "$sbhost" diff "$work/lv2apply.wav" "$work/sbhost.wav" || fail "lv2apply's $name is not what sbhost renders"
    for block in 512 1000; do
      if [ "$preset" = - ]; then
        # shellcheck disable=SC2046
        set -- $(options -p "$ports" :)
      else
        set -- -P "$(echo "$preset" | tr '_' ' ')"
      fi
      # lv2file clips at full scale unless told not to check; sbhost does not.
      lv2file --ignore-clipping -b "$block" -i "$work/in.wav" -o "$work/lv2file.wav" "$@" "$URI" >"$work/log" 2>&1 ||
        { cat "$work/log" && fail "lv2file cannot render $name"; }
      "$sbhost" diff "$work/lv2file.wav" "$work/sbhost.wav" ||
        fail "lv2file's $name in blocks of $block is not what sbhost renders"
    done
    "$sbhost" diff "$work/lv2file.wav" "$work/in.wav" >/dev/null
    status=$?
    case $effect/$status in
    identity/0 | changes/1) ;;
    *) fail "$name: lv2file's render compared with the input ends with status $status" ;;
    esac
    echo "$name: lv2apply and lv2file render what sbhost renders"
  done <<'EOF'
defaults - - - identity
+6dB boost=2 5=0.125 - changes
fixed-500Hz sin_mix=50 4=0.5 - changes
fixed-5kHz sin_freq=1,sin_mix=100,boost=0 3=1,4=1,5=0 - changes
swept-400Hz-2kHz sin_min=400,sin_max=2000,sin_mode=1,sin_freq=0.3,sin_mix=50 0=0.02,1=0.1,2=1,3=0.3,4=0.5 - changes
swept-crossed sin_min=15000,sin_max=2000,sin_mode=1,sin_freq=0.7,sin_mix=25,boost=3 0=0.75,1=0.1,2=1,3=0.7,4=0.25,5=0.1875 - changes
preset-ring sin_mode=0,sin_freq=0.1,sin_mix=100,boost=0 4=1,5=0 Ring_modulation_at_500_Hz changes
preset-sweep sin_min=400,sin_max=2000,sin_mode=1,sin_freq=1,sin_mix=50,boost=1 0=0.02,1=0.1,2=1,3=1,4=0.5 Sweep_from_400_Hz_to_2_kHz changes
preset-boost boost=4 5=0.25 Boost_by_12_dB changes
EOF
}

gstreamer() {
  need gst-inspect-1.0 gst-launch-1.0 lv2apply
  sbhost=$3
  generator=$4
  controls=$(count_of "$5") || exit 1
  "$generator" --docs >"$work/docs" || fail "the bundle's data generator does not print its tables"
  here=$(cd "$(dirname "$0")" && pwd)
  # GStreamer's Python binding is Debian's: it serves the system's Python.
  python=/usr/bin/python3
  "$python" -c 'import gi; gi.require_version("Gst", "1.0")' 2>/dev/null ||
    { echo "SKIP: GStreamer's Python binding (python3-gi, gir1.2-gstreamer-1.0) is not installed" && exit 77; }
  # A registry of this run's own: a stale one could hide the bundle, or
  # show an old build of it.
  export GST_REGISTRY="$work/registry.bin"
  element=urn-sine-boost-lv2
  gst-inspect-1.0 "$element" >"$work/inspect" 2>&1 || { cat "$work/inspect" && fail "gst-inspect-1.0 lists no $element"; }
  # Its own properties, beside GstObject's and GstBaseTransform's: the
  # control ports' symbols, "_" written "-".
  sed -n '/^Element Properties:/,/^[^ ]/p' "$work/inspect" | grep -E '^  [a-z-]+ +:' | awk '{print $1}' |
    grep -vxE 'name|parent|qos' | sort >"$work/properties"
  awk -F'|' 'NF == 8 && $2 ~ /^ *[0-9]+ *$/ { gsub(/[ `]/, "", $3); gsub(/_/, "-", $3); print $3 }' "$work/docs" |
    sort >"$work/symbols"
  [ "$(wc -l <"$work/symbols")" -eq "$controls" ] || fail "the generator's tables do not list $controls control ports"
  diff "$work/symbols" "$work/properties" || fail "$element's properties are not the control ports"
  # A toggle is a boolean, and Sin Mix a number from 0 to 100 (from
  # whole-number scale points GStreamer would make an enumeration of them).
  grep -A2 '^  sin-mode ' "$work/inspect" | grep -q 'Boolean' || fail "sin-mode is not a boolean"
  grep -A2 '^  sin-mix ' "$work/inspect" | grep -qE 'Float\. Range: +0 - +100 ' || fail "sin-mix is not a float of 0 to 100"
  docs_presets
  while read -r preset; do
    grep -qF "\"$preset\"" "$work/inspect" || fail "$element lists no preset \"$preset\""
  done <"$work/presets"
  echo "gst-inspect-1.0 lists $element with its $controls properties and $(wc -l <"$work/presets") presets"

  python3 "$here/../host-interop/ardour_signal.py" input "$work/in.wav" 30000 512 || fail "cannot make the input"
  # gst_render IN OUT FRAMES [PROPERTY=VALUE ...]: the pipeline a user
  # writes, with 32-bit float caps into and out of the element, in buffers of
  # FRAMES frames at 44100 Hz (0: as wavparse cuts them, 1764 at 44100 Hz).
  gst_render() {
    source=$1
    out=$2
    frames=$3
    shift 3
    split=""
    [ "$frames" -gt 0 ] && split="audiobuffersplit output-buffer-duration=$frames/44100 !"
    # shellcheck disable=SC2086
    gst-launch-1.0 -q filesrc location="$source" ! wavparse ! audioconvert ! audio/x-raw,format=F32LE ! \
      $split "$element" "$@" ! audioconvert ! audio/x-raw,format=F32LE ! wavenc ! filesink location="$out" \
      >"$work/log" 2>&1 || { cat "$work/log" && return 1; }
  }
  # A list A=B,C=D as arguments A=B C=D.
  settings() { [ "$1" = - ] || echo "$1" | tr ',' ' '; }
  # Name; the element's properties as PROPERTY=VALUE; the VST 2 plug-in's
  # normalised values as INDEX=VALUE; the preset loaded first, through
  # GstPreset ("-": none). GStreamer's preset loader sets every port as a
  # float, so a boolean property (Sin Mode) reads false after a preset: the
  # sweep preset's row sets it again after the preset.
  while read -r name properties values preset; do
    # shellcheck disable=SC2046
    "$sbhost" render -q -i "$work/in.wav" -o "$work/sbhost.wav" $(options --set "$values" =) ||
      fail "sbhost cannot render $name"
    for frames in 0 1000; do
      if [ "$preset" = - ]; then
        # shellcheck disable=SC2046
        gst_render "$work/in.wav" "$work/gst.wav" "$frames" $(settings "$properties") ||
          fail "GStreamer cannot render $name"
      else
        # shellcheck disable=SC2046
        "$python" "$here/gst_preset_render.py" "$element" "$(echo "$preset" | tr '_' ' ')" "$frames" "$work/in.wav" \
          "$work/gst.wav" $(settings "$properties") || fail "GStreamer cannot render $name"
      fi
      "$sbhost" diff "$work/gst.wav" "$work/sbhost.wav" ||
        fail "GStreamer's $name in buffers of $frames frames (0: wavparse's) is not what sbhost renders"
    done
    echo "$name: GStreamer renders what sbhost renders in both buffer sizes"
  done <<'EOF'
defaults - - -
+6dB boost=2 5=0.125 -
fixed-500Hz sin-mix=50 4=0.5 -
fixed-5kHz sin-freq=1,sin-mix=100,boost=0 3=1,4=1,5=0 -
swept-400Hz-2kHz sin-min=400,sin-max=2000,sin-mode=true,sin-freq=0.3,sin-mix=50 0=0.02,1=0.1,2=1,3=0.3,4=0.5 -
swept-crossed sin-min=15000,sin-max=2000,sin-mode=true,sin-freq=0.7,sin-mix=25,boost=3 0=0.75,1=0.1,2=1,3=0.7,4=0.25,5=0.1875 -
preset-ring - 4=1,5=0 Ring_modulation_at_500_Hz
preset-sweep sin-mode=true 0=0.02,1=0.1,2=1,3=1,4=0.5 Sweep_from_400_Hz_to_2_kHz
preset-boost - 5=0.25 Boost_by_12_dB
EOF

  # At other rates the LV2 face forms its frequencies at the real rate (the
  # VST 2 face does not, by design): lv2apply is the reference there.
  for rate in 48000 96000; do
    # The same samples, the header's rate and byte rate (a stereo float
    # file's) changed.
    python3 -c 'import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
struct.pack_into("<II", data, 24, int(sys.argv[3]), int(sys.argv[3]) * 8)
open(sys.argv[2], "wb").write(data)' "$work/in.wav" "$work/in-$rate.wav" "$rate" || fail "cannot make the $rate Hz input"
    while read -r name properties ports; do
      # shellcheck disable=SC2046
      lv2apply -i "$work/in-$rate.wav" -o "$work/lv2apply.wav" $(options -c "$ports" ' ') "$URI" >"$work/log" 2>&1 ||
        { cat "$work/log" && fail "lv2apply cannot render $name at $rate Hz"; }
      # shellcheck disable=SC2046
      gst_render "$work/in-$rate.wav" "$work/gst.wav" 0 $(settings "$properties") ||
        fail "GStreamer cannot render $name at $rate Hz"
      "$sbhost" diff "$work/gst.wav" "$work/lv2apply.wav" || fail "GStreamer's $name at $rate Hz is not what lv2apply renders"
      echo "$name at $rate Hz: GStreamer renders what lv2apply renders"
    done <<'EOF'
fixed-500Hz sin-mix=50 sin_mix=50
swept-400Hz-2kHz sin-min=400,sin-max=2000,sin-mode=true,sin-freq=0.3,sin-mix=50 sin_min=400,sin_max=2000,sin_mode=1,sin_freq=0.3,sin_mix=50
EOF
  done
}

case $mode in
validate) validate ;;
info) info "$@" ;;
docs) docs "$@" ;;
render) render "$@" ;;
gstreamer) gstreamer "$@" ;;
*) fail "unknown mode $mode" ;;
esac
