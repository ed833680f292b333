# Finds a real host's plug-in scanner; sourced by the scan scripts.
#   find_scanner VARIABLE PACKAGE FILE_PATTERN FOLDER...
# Sets `scanner`: the path in the environment variable VARIABLE when that is
# set, else the file among PACKAGE's installed files whose name matches
# FILE_PATTERN (a shell pattern), else the first match in the FOLDERs (a host
# installed from elsewhere). When PACKAGE is installed but holds no such file,
# the test fails (exit 1) rather than skipping; when nothing is found at all,
# it skips (exit 77, which CTest reports as skipped).
find_scanner() {
  variable=$1
  package=$2
  pattern=$3
  shift 3
  eval "scanner=\${$variable:-}"
  if [ -n "$scanner" ]; then
    [ -x "$scanner" ] || { echo "FAIL: $variable=$scanner is not an executable file"; exit 1; }
    return 0
  fi
  if [ "$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null)" = installed ]; then
    scanner=$(dpkg-query -L "$package" | while IFS= read -r file; do
      case ${file##*/} in
      $pattern)
        if [ -f "$file" ] && [ -x "$file" ]; then
          echo "$file"
          break
        fi
        ;;
      esac
    done)
    [ -n "$scanner" ] && return 0
    echo "FAIL: the package $package is installed but holds no executable $pattern"
    exit 1
  fi
  for folder in "$@"; do
    for file in $folder/$pattern; do
      if [ -f "$file" ] && [ -x "$file" ]; then
        scanner=$file
        return 0
      fi
    done
  done
  echo "SKIPPED: no $pattern found: the Debian package $package is not installed"
  exit 77
}
