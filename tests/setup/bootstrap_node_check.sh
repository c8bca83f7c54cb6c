#!/bin/bash
# bootstrap's choice of Node.js on PATHs made for each case: Debian's nodejs and npm are added
# to what it installs only when the tests list is wanted and no Node.js 18 or newer with npm is
# on PATH; a fitting one is left alone, and `make run`'s lists never bring them. Runs bootstrap --dry-run, which installs nothing.
# Usage: bootstrap_node_check.sh BOOTSTRAP
bootstrap=$1
bash=$(command -v bash)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The plain tools bootstrap uses, and nothing else, so that no real node is on the made-up PATH.
mkdir -p "$work/tools"
for tool in bash dirname basename sed tr sort grep id dpkg-query cat; do
  ln -s "$(command -v "$tool")" "$work/tools/$tool"
done
fake() {  # fake DIR NAME VERSION: a program that prints VERSION for --version
  mkdir -p "$work/$1"
  printf '#!/bin/sh\necho %s\n' "$3" >"$work/$1/$2"
  chmod +x "$work/$1/$2"
}
mkdir -p "$work/nothing"
fake npm-only npm 11.0.0
fake node-only node v20.11.0
fake old node v16.20.2
fake old npm 8.19.4
fake just-too-old node v17.9.1
fake just-too-old npm 8.19.4
fake oldest-fitting node v18.0.0
fake oldest-fitting npm 9.5.0
fake fitting node v20.11.0
fake fitting npm 10.2.4
fake mute node not-a-version
fake mute npm 10.2.4
failures=0
# case: PATH directory, the lists asked for, whether nodejs and npm are added (yes/no)
while read -r dir lists wanted; do
  output=$(env -i PATH="$work/$dir:$work/tools" "$bash" "$bootstrap" --dry-run ${lists//,/ } 2>&1)
  status=$?
  added=no
  printf '%s\n' "$output" | grep -qx nodejs && printf '%s\n' "$output" | grep -qx npm && added=yes
  if [ "$status" -ne 0 ] || [ "$added" != "$wanted" ]; then
    echo "case $dir ($lists): exit $status, nodejs and npm added: $added (wanted $wanted):"
    echo "$output"
    failures=$((failures + 1))
  fi
done <<'CASES'
nothing build,tests yes
npm-only tests yes
node-only build,door,web,tests yes
old tests yes
just-too-old tests yes
mute tests yes
oldest-fitting tests no
fitting build,tests no
nothing build,door,web no
old door,web no
CASES
[ "$failures" -eq 0 ] && echo "every case as expected"
exit "$failures"
