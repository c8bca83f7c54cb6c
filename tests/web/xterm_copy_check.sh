#!/bin/sh
# web/xterm/ holds xterm.js as its npm package ships it, so that the build needs no Node.js. This
# check compares that copy with the package web/package-lock.json names, as `npm ci` installed
# it (checking it against the lockfile's integrity) into the test tree at build time.
# Usage: xterm_copy_check.sh COPY_DIR PACKAGE_DIR
copy=$1 package=$2
failures=0
for pair in xterm.js:lib/xterm.js xterm.css:css/xterm.css LICENSE:LICENSE; do
  ours=$copy/${pair%%:*} theirs=$package/${pair#*:}
  if [ ! -f "$theirs" ]; then
    echo "$theirs is missing: the package web/package-lock.json names has no such file"
    failures=$((failures + 1))
  elif ! cmp -s "$ours" "$theirs"; then
    echo "$ours is not the package's $theirs: copy that file over it (the lockfile names" \
         "the version the pages are built with)"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] && echo "web/xterm/ is the package of web/package-lock.json"
exit "$failures"
