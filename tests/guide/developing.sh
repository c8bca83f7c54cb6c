# doc/developing.md: the commands that build trees of their own, and the one that runs a group
# of tests in the build tree.
source "$GUIDE_LIB"

# not run here: make build (this suite runs in the tree it built)
# not run here: make run (its tree and packages are tried by setup.DoorOnlyTree, its visit by the door's tests)
# not run here: make test (this test is one of its tests)
# not run here: make clang (CI runs it after make test, in a tree of its own)
# not run here: make sanitize (CI runs it: the whole suite again, with ASan and UBSan)
# not run here: make fuzz (CI runs it, each target 30 s)
# not run here: make deb (setup.ServiceNspawn builds the packages with scripts/deb, as make deb does)
# not run here: make bench (the benchmarks take half an hour and measure the machine; no test does)

listing=$(scripts/bootstrap --dry-run build door web)
# Everything that make run needs is on a machine that ran make test.
[ -z "$listing" ] || fail "bootstrap would still install: $listing"
scripts/bootstrap --dry-run no-such-list 2>"$GUIDE_SANDBOX/err" && fail "a list that does not exist was taken"
has "$(cat "$GUIDE_SANDBOX/err")" "no package list no-such-list"

# not run here: cd build && ctest -R doorhost.DoorhostWallTool --output-on-failure (a ctest inside
# the running ctest would rewrite its logs in build/Testing); the same tests run from their program:
out=$(build/tests/doorhost_visit_tests --gtest_filter='DoorhostWallTool.*')
has "$out" "[  PASSED  ]"
has "$out" "DoorhostWallTool.AddTakesALineByTheRulesOfACallersLine"
