#!/bin/sh
# Runs Qtractor's plug-in scanner on one library and checks what it reports.
#   qtractor_scan.sh PLUGIN COUNT [--expect-rejection]
# COUNT is the number of parameters the expected line names, or a program
# that prints it (the build's sb_param_count, which reads the parameter
# table). The scanner is SB_QTRACTOR_SCANNER, else the one the qtractor package
# installed, else one found in the usual folders.
# Exit 0: the scanner accepted the plug-in and reported exactly the expected
# line (with --expect-rejection: the scanner did not accept it). Exit 1: the
# other way round, or qtractor is installed without its scanner. Exit 77: no
# scanner and no qtractor package (CTest skips).
set -u
plugin=$1
count=$2
expect=${3:-}

. "$(dirname "$0")/find_scanner.sh"
find_scanner SB_QTRACTOR_SCANNER qtractor qtractor_plugin_scan \
  /usr/lib/*/qtractor /usr/lib/qtractor /usr/local/lib/*/qtractor /usr/local/lib/qtractor
echo "scanner: $scanner"

# The scanner reads requests from standard input and prints one line for each
# plug-in it accepted; it must not wait for a display or hang a headless CI.
out=$(echo "VST:$plugin" | QT_QPA_PLATFORM=offscreen timeout 60 "$scanner" 2>&1)
status=$?
case $count in
'' | *[!0-9]*) params=$("$count") || { echo "FAIL: $count does not count the parameters" && exit 1; } ;;
*) params=$count ;;
esac
expected="VST|sine_boost|2:2|0:0|$params:0|RT|$plugin|0|0x52763532"
echo "scanner exit status $status, output:"
printf '%s\n' "$out"

accepted=no
if [ "$status" -eq 0 ] && [ "$out" = "$expected" ]; then
  accepted=yes
fi

if [ "$expect" = "--expect-rejection" ]; then
  if [ "$accepted" = yes ]; then
    echo "FAIL: the scanner accepted $plugin"
    exit 1
  fi
  # Rejection must be the scanner's own verdict, not a missing line for another reason.
  case $out in
  *"VST|"*)
    echo "FAIL: the scanner reported a plug-in line"
    exit 1
    ;;
  esac
  echo "OK: the scanner did not accept $plugin"
  exit 0
fi

if [ "$accepted" = no ]; then
  echo "FAIL: the scanner did not accept $plugin as expected; wanted exactly:"
  printf '%s\n' "$expected"
  exit 1
fi
echo "OK: the scanner accepted $plugin"
