#!/bin/bash
# The manual pages keep up with the programs: every option, command and subcommand that a program's
# --help (and a command's own --help) names is described in its page, and the page reads without a warning from groff.
# Usage: man_pages_check.sh MAN_DIR DOORHOST RELINFO
man_dir=$1
failures=0
# case: program, its page, and whether its usage names commands (doorhost local, ...)
while read -r program page commands; do
  name=$(basename "$program")
  help=$("$program" --help 2>&1)
  source=$(sed 's/\\-/-/g' "$man_dir/$page")
  words=$(printf '%s\n' "$help" | grep -o -- '--[a-z0-9][a-z0-9-]*' | sort -u)
  if [ "$commands" = yes ]; then
    words="$words $(printf '%s\n' "$help" | sed -n "s/^\(usage:\)\{0,1\} *$name \([a-z0-9]*\) .*/\2/p" | sort -u)"
    # The subcommands (wall list|history|add ..., interbbs import, ...): the lower-case words
    # after a command, up to its first option; and what the commands' own --help names besides.
    subcommands() {
      sed -n "s/^\(usage:\)\{0,1\} *$name  *$1 *//p" | sed 's/ \[.*//; s/ --.*//; s/(.*//' |
        tr ' |' '\n\n' | grep -x '[a-z][a-z]*' | sort -u
    }
    for command in wall interbbs; do
      words="$words $(printf '%s\n' "$help" | subcommands "$command")"
    done
    for command in $(printf '%s\n' "$help" | sed -n "s/^\(usage:\)\{0,1\} *$name \([a-z0-9]*\) .*--help.*/\2/p" | sort -u); do
      command_help=$("$program" "$command" --help 2>&1)
      words="$words $(printf '%s\n' "$command_help" | grep -o -- '--[a-z0-9][a-z0-9-]*' | sort -u)"
      words="$words $(printf '%s\n' "$command_help" | subcommands "$command")"
    done
  fi
  count=0
  for word in $words; do
    count=$((count + 1))
    if ! printf '%s\n' "$source" | grep -q -E -e "(^|[^a-z0-9-])$word([^a-z0-9-]|\$)"; then
      echo "$page does not describe $word, which $name --help names"
      failures=$((failures + 1))
    fi
  done
  if [ "$count" -lt 10 ]; then
    echo "$name --help named only $count options and commands; the check is broken"
    failures=$((failures + 1))
  fi
  warnings=$(groff -man -ww -z "$man_dir/$page" 2>&1)
  if [ -n "$warnings" ]; then
    echo "$page: groff warns: $warnings"
    failures=$((failures + 1))
  fi
done <<CASES
$2 doorhost.1 yes
$3 relinfo.1 no
CASES
[ "$failures" -eq 0 ] && echo "every option and command described"
exit "$failures"
