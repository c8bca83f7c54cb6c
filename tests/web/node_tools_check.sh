#!/bin/sh
# The build's check of Node.js and npm (cmake/node_tools.cmake) on PATHs made for each case:
# what is missing or too old is named and the check fails; a fitting pair passes.
# Usage: node_tools_check.sh CMAKE SCRIPT
cmake=$1
script=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fake() {  # fake DIR NAME VERSION: a program that prints VERSION for --version
  mkdir -p "$work/$1"
  printf '#!/bin/sh\necho %s\n' "$3" >"$work/$1/$2"
  chmod +x "$work/$1/$2"
}
mkdir -p "$work/nothing"
fake npm-only npm 11.0.0
fake old node v16.20.2
fake old npm 8.19.4
fake fitting node v20.11.0
fake fitting npm 10.2.4
failures=0
# case: PATH directory, expected exit (0 or 1), text the output must hold (- for none)
while read -r dir expected text; do
  output=$(env PATH="$work/$dir" "$cmake" -P "$script" 2>&1)
  status=$?
  [ "$status" -ne 0 ] && status=1
  held=yes
  if [ "$text" != - ]; then
    printf '%s\n' "$output" | tr -s ' \n' '  ' | grep -qF "$text" || held=no
  fi
  if [ "$status" != "$expected" ] || [ "$held" = no ]; then
    echo "case $dir: exit $status (wanted $expected), output lacks \"$text\":"
    echo "$output"
    failures=$((failures + 1))
  fi
done <<'CASES'
nothing 1 npm is missing: the tests install puppeteer-core and xterm.js with `npm ci`
npm-only 1 node is missing
old 1 is Node.js "v16.20.2"; the build needs 18 or newer
fitting 0 -
CASES
[ "$failures" -eq 0 ] && echo "every case as expected"
exit "$failures"
