#!/bin/bash
# A guide page and the script that tries it stay together: every command in the page's `sh`
# blocks must stand, word for word, in the page's script (run there, or named on a line that
# says why it is not run here), and the script must pass. The script runs in a sandbox: a
# folder that looks like the checkout (its top-level entries linked, `build` the build tree),
# a home of its own, and, where the system allows, a network namespace of its own, so that the
# guide's default ports (2323, 8080, 2222) are free and nothing reaches the machine's network.
# Usage: guide_check.sh PAGE SCRIPT SOURCE_DIR BUILD_DIR
page=$(realpath "$1")
script=$(realpath "$2")
source_dir=$3
build_dir=$4
here=$(cd "$(dirname "$0")" && pwd)
name=$(basename "$page")

# The commands of the page: the lines of its ```sh blocks, a trailing "# comment" and the
# prompt-free blanks taken off, continued lines (ending in \) joined.
commands=$(awk '
  /^```sh[[:space:]]*$/ { inside = 1; next }
  /^```/ { inside = 0; joined = ""; next }
  inside {
    line = $0
    sub(/[[:space:]]+#[^"'\'']*$/, "", line)
    sub(/^[[:space:]]+/, "", line)
    if (line ~ /^#/ || line == "") next
    if (line ~ /\\$/) { sub(/[[:space:]]*\\$/, " ", line); joined = joined line; next }
    print joined line
    joined = ""
  }' "$page")
if [ -z "$commands" ]; then
  echo "$name shows no commands in sh blocks; the check is broken"
  exit 1
fi
missing=0
while IFS= read -r command; do
  if ! grep -qF -- "$command" "$script"; then
    echo "$name shows \`$command\`, which $(basename "$script") does not try"
    missing=$((missing + 1))
  fi
done <<< "$commands"
[ "$missing" -eq 0 ] || exit 1

# The pages' make commands build in the tree the other tests run from: a tree built from an
# older commit would be relinked under them, so it is refused here with the way out.
commit=$(git -C "$source_dir" rev-parse --short=12 HEAD 2>/dev/null)
built=$("$build_dir/doorhost" --version 2>/dev/null)
if [ -n "$commit" ] && [[ "$built" != *"(git $commit)"* ]]; then
  echo "$build_dir was built from another commit (doorhost says \"$built\"), the checkout is at $commit:"
  echo "build it first (make test, or cmake --build $build_dir), so that the page's make commands have nothing to build"
  exit 1
fi

sandbox=$(mktemp -d "${TMPDIR:-/tmp}/guide.XXXXXX")
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/checkout" "$sandbox/home"
for entry in "$source_dir"/* "$source_dir"/.[!.]*; do
  [ -e "$entry" ] || continue
  [ "$(basename "$entry")" = build ] && continue
  ln -s "$entry" "$sandbox/checkout/$(basename "$entry")"
done
ln -s "$build_dir" "$sandbox/checkout/build"
run=(env -i PATH="$PATH" HOME="$sandbox/home" TERM=xterm LANG=C.UTF-8 TMPDIR="$sandbox"
     GUIDE_LIB="$here/lib.sh" GUIDE_SANDBOX="$sandbox" bash -c
     'ip link set lo up 2>/dev/null; cd "$GUIDE_SANDBOX/checkout" && exec bash -eu "$0"' "$script")
# Root keeps its powers in a network namespace of its own; another user gets one inside a user
# namespace, as root there.
namespace=(unshare -n)
[ "$(id -u)" -eq 0 ] || namespace=(unshare -rn)
if "${namespace[@]}" true 2>/dev/null; then
  "${namespace[@]}" "${run[@]}"
else
  echo "(no network namespace here: the guide's ports are taken on this machine's loopback)"
  "${run[@]}"
fi
status=$?
[ "$status" -eq 0 ] && echo "$name: every command tried"
exit "$status"
