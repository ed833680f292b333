# Runs Ardour's VST 2 scanner on one library and checks the entry it writes
# to its plug-in cache.
#   ardour_scan.sh PLUGIN [--expect-rejection]
# The scanner is SB_ARDOUR_SCANNER, else the one the ardour package installed
# (its folder carries Ardour's major version), else one found in the usual
# folders.
# Exit 0: the scanner cached the plug-in with the expected identity and ports
# (with --expect-rejection: it cached nothing). Exit 1: the other way round,
# or ardour is installed without its scanner. Exit 77: no scanner and no
# ardour package (CTest skips).
set -u
plugin=$1
expect=${2:-}

. "$(dirname "$0")/find_scanner.sh"
find_scanner SB_ARDOUR_SCANNER ardour 'ardour*-vst-scanner' /usr/lib/ardour* /usr/local/lib/ardour* /opt/Ardour-*/lib
echo "scanner: $scanner"

# A cache and home of our own, so nothing of the user's is read or written.
work=$(mktemp -d "${TMPDIR:-/tmp}/ardour-scan.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"

# The scanner answers 0 even when it rejects a library; its verdict is the cache it writes.
HOME="$work/home" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" \
  LD_LIBRARY_PATH="$(dirname "$scanner")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
  timeout 60 "$scanner" -f -v "$plugin" >"$work/out.txt" 2>&1
status=$?
echo "scanner exit status $status, output:"
cat "$work/out.txt"

caches=$(find "$work/cache" -type f -name '*.v2i' 2>/dev/null)
count=$(printf '%s' "$caches" | grep -c . || true)
entries=""
if [ "$count" -eq 1 ]; then
  echo "cache file $caches:"
  cat "$caches"
  entries=$(grep -o '<VST2Info [^>]*>' "$caches")
fi

if [ "$expect" = "--expect-rejection" ]; then
  if [ -n "$entries" ]; then
    echo "FAIL: the scanner cached $plugin as a plug-in"
    exit 1
  fi
  echo "OK: the scanner did not accept $plugin"
  exit 0
fi

fail() {
  echo "FAIL: $1"
  exit 1
}
[ "$status" -eq 0 ] || fail "the scanner ended with status $status"
[ "$count" -eq 1 ] || fail "the scanner wrote $count cache files, wanted one"
grep -qF "binary=\"$plugin\"" "$caches" || fail "the cache does not name $plugin"
[ "$(printf '%s\n' "$entries" | grep -c .)" -eq 1 ] || fail "the cache does not hold exactly one plug-in entry"
for attribute in 'id="1383478578"' 'n_inputs="2"' 'n_outputs="2"' 'can_process_replace="1"'; do
  case " $entries" in
  *" $attribute"*) ;;
  *) fail "the cache entry lacks $attribute" ;;
  esac
done
echo "OK: the scanner accepted $plugin"
