#!/bin/bash
# doorhost's rooms include only downwards: each room may include its own files and those of the
# rooms below it, never one above. The top (main.cpp, options.h/.cpp) is the command line:
# main includes every room, and every room may read the options record. Nothing else lies at
# doorhost's top.
# Usage: rooms_check.sh SOURCE_DIR
cd "$1/doorhost" || exit 2
# The rooms from the highest to the lowest; rooms on one line are peers and include neither.
order=(
  "server"
  "web"
  "visit"
  "wall"
  "wall/ftn"
  "session"
  "channels"
  "settings bbs"
  "host"
)
declare -A rank
for i in "${!order[@]}"; do
  for room in ${order[$i]}; do rank[$room]=$i; done
done
room_of() {
  case "$1" in
    wall/ftn/*) echo wall/ftn ;;
    */*) echo "${1%%/*}" ;;
    *) echo top ;;
  esac
}
failures=0
for file in $(find . -maxdepth 1 -type f -printf '%P\n'); do
  case "$file" in
    main.cpp | options.h | options.cpp | CMakeLists.txt) ;;
    *) echo "doorhost/$file lies at the top; it belongs in a room"; failures=$((failures + 1)) ;;
  esac
done
for dir in $(find . -mindepth 1 -type d -printf '%P\n'); do
  [ -n "${rank[$dir]+set}" ] || { echo "doorhost/$dir is not a known room"; failures=$((failures + 1)); }
done
checked=0
while IFS=: read -r file include; do
  from=$(room_of "$file")
  to=$(room_of "$include")
  checked=$((checked + 1))
  [ "$from" = top ] && continue
  [ "$to" = top ] && [ "$include" = options.h ] && continue
  if [ "$to" = top ] || [ "${rank[$to]}" -lt "${rank[$from]}" ] ||
     { [ "${rank[$to]}" -eq "${rank[$from]}" ] && [ "$to" != "$from" ]; }; then
    echo "doorhost/$file ($from) includes doorhost/$include ($to), a room above it or beside it"
    failures=$((failures + 1))
  fi
done < <(grep -rHo --include='*.cpp' --include='*.h' '#include "doorhost/[^"]*"' . |
           sed 's|^\./||; s|:#include "doorhost/|:|; s|"$||')
if [ "$checked" -lt 50 ]; then
  echo "only $checked includes found; the check is broken"
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] && echo "every room includes only downwards ($checked includes)"
exit "$failures"
