#!/bin/sh
# Makes sbhost's manual page from the tool's own help, so that the page lists
# the options the tool takes:
#   man-page.sh SBHOST HELP2MAN INCLUDE OUTPUT
# help2man turns `sbhost --help` into the page; each subcommand that the
# main help lists adds its usage to the synopsis and its own `--help` (its
# description, arguments and options) to a COMMANDS section. INCLUDE adds
# what the help does not say (exit status, environment, files). Writes
# OUTPUT and OUTPUT.gz (compressed as Debian wants it).
set -eu
sbhost=$1
help2man=$2
include=$3
output=$4

generated=$output.h2m
trap 'rm -f "$generated"' EXIT

# The subcommands: the first word of each line of the "Subcommands:" list.
subcommands=$("$sbhost" --help | awk '
  /^[^ ].*:$/ { on = ($0 == "Subcommands:"); next }
  on && /^  [^ ]/ { print $1 }')
[ -n "$subcommands" ] || {
  echo "man-page.sh: $sbhost --help lists no subcommands" >&2
  exit 1
}

# *roff text: a backslash printed as one, hyphens as minus signs (so that
# options can be searched and copied), and no line read as a request.
escape='{ gsub(/\\/, "\\e"); gsub(/-/, "\\-"); if (/^[.'"'"']/) $0 = "\\&" $0 }'

# One subcommand's help as *roff: the usage line as its heading, the
# description, then each argument and option as a tagged paragraph. An entry
# is a line indented by two spaces, its name and value apart from its
# description by two or more; a line indented further continues the
# description. The help's own -h,--help is left to the main options.
format_subcommand() {
  awk "$escape"'
    function flush() {
      if (term != "") body = body ".TP\n" term "\n" text (required ? " (required)" : "") "\n"
      term = ""; text = ""; required = 0
    }
    function bold(names,    count, parts, i, result) {
      count = split(names, parts, ",")
      for (i = 1; i <= count; i++) result = result (i > 1 ? ", " : "") "\\fB" parts[i] "\\fR"
      return result
    }
    /^Usage: / { sub(/^Usage: /, ""); heading = $0; next }
    heading == "" { description = description (description == "" ? "" : "\n") $0; next }
    /^[^ ].*:$/ { flush(); positionals = ($0 == "Positionals:"); next }
    /^$/ { flush(); next }
    /^   / { if (term != "") { sub(/^ +/, ""); text = text (text == "" ? "" : " ") $0 }; next }
    /^  [^ ]/ {
      flush()
      line = substr($0, 3)
      gap = match(line, /  +/)
      head = gap ? substr(line, 1, gap - 1) : line
      text = gap ? substr(line, gap + RLENGTH) : ""
      first = head; rest = ""
      if (index(head, " ")) { first = substr(head, 1, index(head, " ") - 1); rest = substr(head, index(head, " ") + 1) }
      if (first == "\\-h,\\-\\-help") { text = ""; next }
      required = sub(/ ?REQUIRED/, "", rest)
      if (positionals) term = "\\fI" first "\\fR" (rest ~ /\.\.\.$/ ? " ..." : "")
      else term = bold(first) (rest == "" ? "" : " \\fI" rest "\\fR")
      next
    }
    END {
      flush()
      if (heading == "") { print "man-page.sh: a subcommand help without a usage line" > "/dev/stderr"; exit 1 }
      print ".SS \"" heading "\""
      print description
      printf "%s", body
    }'
}

{
  echo "[SYNOPSIS]"
  for name in $subcommands; do
    "$sbhost" "$name" --help | awk "$escape"'
      /^Usage: / { sub(/^Usage: [^ ]+ /, ""); print ".B sbhost"; print $0; print ".br"; exit }'
  done
  echo ".B sbhost"
  echo "\\-\\-help | \\-\\-version"
  echo
  echo "[COMMANDS]"
  for name in $subcommands; do
    "$sbhost" "$name" --help | format_subcommand
  done
} >"$generated"

"$help2man" --no-info --section=1 --name="a command-line host for the Sine Boost VST 2 plug-in" \
  --include="$generated" --include="$include" --output="$output" "$sbhost"
gzip -9nc "$output" >"$output.gz"
