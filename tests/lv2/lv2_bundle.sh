#!/bin/sh
# The LV2 bundle as LV2's own tools read it and as LV2 hosts render through it.
#   lv2_bundle.sh validate BUNDLE
#     sord_validate finds no error in the bundle's data read together with
#     the LV2 specification's own data; sordi parses each file with nothing
#     on standard error.
#   lv2_bundle.sh info BUNDLE
#     lv2info lists the ports and presets as docs/lv2.md documents them.
#   lv2_bundle.sh render BUNDLE SBHOST
#     lv2apply and lv2file render a table of settings bit for bit as
#     `sbhost render` does through the VST 2 plug-in with the normalised
#     values that match them.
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
    for name in schemas core units port-props presets; do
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
  lv2info "$URI" >"$work/info" 2>"$work/info-errors" || fail "lv2info does not find $URI"
  [ -s "$work/info-errors" ] && { cat "$work/info-errors" && fail "lv2info complains"; }
  # The ports' lines as docs/lv2.md's table has them, in lilv's words.
  grep -E '^[[:space:]]*(Port [0-9]|Symbol:|Name:|Minimum:|Maximum:|Default:|Properties:|[0-9.]+ = )' "$work/info" |
    sed 's/^[[:space:]]*//' >"$work/ports"
  cat >"$work/expected" <<'EOF'
Name:              Sine Boost
Port 0:
Symbol:      in_left
Name:        In Left
Port 1:
Symbol:      in_right
Name:        In Right
Port 2:
Symbol:      out_left
Name:        Out Left
Port 3:
Symbol:      out_right
Name:        Out Right
Port 4:
Symbol:      sin_min
Name:        Sin Min
Minimum:     0.000000
Maximum:     20000.000000
Default:     5000.000000
Port 5:
Symbol:      sin_max
Name:        Sin Max
Minimum:     0.000000
Maximum:     20000.000000
Default:     15000.000000
Port 6:
Symbol:      sin_mode
Name:        Sin Mode
Minimum:     0.000000
Maximum:     1.000000
Default:     0.000000
Properties:  http://lv2plug.in/ns/lv2core#toggled
Port 7:
Symbol:      sin_freq
Name:        Sin Freq
Minimum:     0.000000
Maximum:     1.000000
Default:     0.100000
Port 8:
0.0 = "Off"
Symbol:      sin_mix
Name:        Sin Mix
Minimum:     0.000000
Maximum:     100.000000
Default:     0.000000
Port 9:
Symbol:      boost
Name:        24dB Boost
Minimum:     0.000000
Maximum:     16.000000
Default:     1.000000
EOF
  diff "$work/expected" "$work/ports" || fail "lv2info lists other ports than documented"
  for preset in "Ring modulation at 500 Hz" "Sweep from 400 Hz to 2 kHz" "Boost by 12 dB"; do
    grep -qF "$preset" "$work/info" || fail "lv2info lists no preset \"$preset\""
  done
  echo "lv2info lists the ten ports and the three presets as documented"
  # The units, which lv2info does not show, as the data has them.
  for unit in 'units:hz' 'units:pc' 'units:coef'; do
    grep -qF "units:unit $unit" "$bundle/sine-boost.ttl" || fail "no port has the unit $unit"
  done
}

render() {
  need lv2apply lv2file
  sbhost=$3
  here=$(cd "$(dirname "$0")" && pwd)
  python3 "$here/../host-interop/ardour_signal.py" input "$work/in.wav" 30000 512 || fail "cannot make the input"
  # Name; the LV2 ports as SYMBOL=VALUE (natural units); the VST 2 plug-in's
  # normalised values as INDEX=VALUE; the preset whose values the ports are
  # ("-": none); what the effect does.
  # A list A=B,C=D as options: OPTION A=B OPTION C=D, with SEPARATOR for =.
  options() { [ "$2" = - ] || echo "$2" | tr ',' '\n' | sed "s/=/$3/; s/^/$1\n/"; }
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

case $mode in
validate) validate ;;
info) info ;;
render) render "$@" ;;
*) fail "unknown mode $mode" ;;
esac
