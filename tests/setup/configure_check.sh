#!/bin/bash
# scripts/configure's choices on build trees made for each case (a cache file and build.ninja,
# or nothing): it sets a tree up only when a part or WEB changes, a tree only grows, WEB stays
# as the tree has it unless given, and a tree of another generator is set up again. Runs it
# with --dry-run, which prints the cmake command instead of running it.
# Usage: configure_check.sh CONFIGURE
configure=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree() {  # tree NAME GENERATOR RELINFO TESTS WEB: a build tree as CMake leaves one
  mkdir -p "$work/$1"
  printf 'CMAKE_GENERATOR:INTERNAL=%s\nZVK_RELINFO:BOOL=%s\nZVK_TESTS:BOOL=%s\nZVK_WEB:BOOL=%s\n' \
    "$2" "$3" "$4" "$5" >"$work/$1/CMakeCache.txt"
  : >"$work/$1/build.ninja"
}
tree full Ninja ON ON ON
tree door Ninja OFF OFF ON
tree door-noweb Ninja OFF OFF OFF
tree programs Ninja ON OFF ON
tree makefiles "Unix Makefiles" ON ON ON
tree unfinished Ninja OFF OFF ON
rm "$work/unfinished/build.ninja"
failures=0
# case: tree (none for a missing one), parts, WEB (- for none), what it runs: "-" for nothing,
# else RELINFO,TESTS,WEB of the cmake command
while read -r name parts web wanted; do
  [ "$web" = - ] && web=
  output=$(bash "$configure" --dry-run "$work/$name" "$parts" "$web" 2>&1)
  status=$?
  got=-
  if [[ $output =~ -DZVK_RELINFO=([A-Z]+)\ -DZVK_TESTS=([A-Z]+)\ -DZVK_WEB=([A-Z]+) ]]; then
    got=${BASH_REMATCH[1]},${BASH_REMATCH[2]},${BASH_REMATCH[3]}
  elif [ -n "$output" ]; then
    got="unexpected output"
  fi
  if [ "$status" -ne 0 ] || [ "$got" != "$wanted" ]; then
    echo "case $name $parts '$web': exit $status, runs $got (wanted $wanted):"
    echo "$output"
    failures=$((failures + 1))
  fi
done <<'CASES'
none door - OFF,OFF,ON
none door off OFF,OFF,OFF
none all - ON,ON,ON
none programs - ON,OFF,ON
full door - -
full all - -
full programs on -
full door off ON,ON,OFF
door door - -
door all - ON,ON,ON
door programs - ON,OFF,ON
door-noweb door - -
door-noweb all - ON,ON,OFF
door-noweb door on OFF,OFF,ON
programs door - -
unfinished door - OFF,OFF,ON
CASES
# Another generator's tree is named and set up afresh with what the command needs.
output=$(bash "$configure" --dry-run "$work/makefiles" door "" 2>&1)
case "$output" in
  *'set up by "Unix Makefiles"; setting it up again with Ninja'*"-G Ninja"*"-DZVK_RELINFO=OFF -DZVK_TESTS=OFF -DZVK_WEB=ON"*) ;;
  *) echo "case makefiles: $output"; failures=$((failures + 1)) ;;
esac
for bad in "door maybe" "everything -"; do
  set -- $bad
  [ "$2" = - ] && set -- "$1" ""
  output=$(bash "$configure" --dry-run "$work/full" "$1" "$2" 2>&1)
  if [ $? -ne 2 ] || [ -z "$output" ]; then
    echo "case parts '$1' WEB '$2': wanted exit 2 and a message, got: $output"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] && echo "every case as expected"
exit "$failures"
