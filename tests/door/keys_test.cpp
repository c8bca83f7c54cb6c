// Key decoding as the menu sees it: escape sequences, the 1000-poll wait after an escape,
// split sequences, letters folded into arrows, and PC keys from the installed hook.

#include "tests/door/fixture.h"

namespace door_test {
namespace {

using test_host::empty_polls;
using test_host::hooked;
using test_host::KeyItem;
using test_host::text;

constexpr int16_t key_up = 0x4800, key_down = 0x5000, key_left = 0x4B00, key_right = 0x4D00;
constexpr int16_t key_home = 0x4700, key_end = 0x4F00, key_f1 = 0x3B00;

class DoorKeys : public DoorTest {};

TEST_F(DoorKeys, SequencesAndLettersMoveTheBarOrAreIgnored) {
  struct Case {
    const char* what;
    std::vector<KeyItem> keys;
    std::vector<int> moves;  // highlighted items after the first drawing
  };
  const Case cases[] = {
      {"ESC [ B is Down", text("\x1b[B"), {2}},
      {"ESC [ A is Up and wraps to item 3", text("\x1b[A"), {3}},
      {"ESC [ H and ESC [ K are Home and End: ignored", text("\x1b[H\x1b[K"), {}},
      {"ESC [ C and ESC [ D: ignored", text("\x1b[C\x1b[D"), {}},
      {"capital P and H fold into Down and Up", text("PH"), {2, 1}},
      {"capital B and A fold too", text("BA"), {2, 1}},
      {"small letters stay", text("pbha"), {}},
      {"ESC x gives x", text("\x1bx"), {}},
      {"ESC [ Z gives Z", text("\x1b[Z"), {}},
      {"character 200 is ignored", text("\xc8"), {}},
      {"a lone escape is given up after 1000 polls", {text("\x1b")[0], empty_polls(1000)}, {}},
      {"a sequence still arriving on poll 1000 counts",
       keys({text("\x1b"), {empty_polls(999)}, text("[H")}),
       {}},
      {"after 1000 empty polls its rest are plain letters",
       keys({text("\x1b"), {empty_polls(1000)}, text("[H")}),
       {3}},
      {"ESC [ with the final letter late: the letter folds into the arrow",
       keys({text("\x1b["), {empty_polls(3)}, text("B")}),
       {2}},
      {"hooked Down moves", {hooked(key_down)}, {2}},
      {"hooked Up moves", {hooked(key_up)}, {3}},
      {"hooked Home, End, Left, Right and F1 do nothing",
       {hooked(key_home), empty_polls(1), hooked(key_end), empty_polls(1), hooked(key_left),
        empty_polls(1), hooked(key_right), empty_polls(1), hooked(key_f1)},
       {}},
      {"of two hooked keys before a read only the later counts",
       {hooked(key_up), hooked(key_down)},
       {2}},
      {"a waiting character comes before a pending key",
       {hooked(key_up), test_host::key('P')},
       {2, 1}},
  };
  for (const Case& c : cases) {
    std::vector<int> expected = {1};
    expected.insert(expected.end(), c.moves.begin(), c.moves.end());
    // Then Up until item 3 is highlighted, and Enter to leave.
    test_host::Visit v = visit();
    v.keys = keys({c.keys, {empty_polls(2)}});
    for (int at = expected.back(); at != 3;) {
      at = at == 1 ? 3 : at - 1;
      expected.push_back(at);
      v.keys = keys({v.keys, text("\x1b[A")});
    }
    v.keys.push_back(test_host::key('\r'));
    test_host::run_visit(v);
    EXPECT_EQ(selections(v), expected) << c.what;
  }
}

TEST_F(DoorKeys, HookTakesOnlyThePcKeysItKnows) {
  test_host::Visit v = visit();
  v.keys = keys({{hooked(key_f1), empty_polls(1), hooked(13), empty_polls(1), hooked(key_down),
                  empty_polls(1), hooked('A'), empty_polls(1)},
                 text("\x1b[B\r")});
  test_host::run_visit(v);
  EXPECT_EQ(v.hook_answers, (std::vector<int>{1, 0, 1, 0}));
  EXPECT_EQ(selections(v), (std::vector<int>{1, 2, 3}));
}

TEST_F(DoorKeys, LoneEscapeIsWaitedForWithExactly1000BackToBackPolls) {
  test_host::Visit v = visit();
  v.keys = keys({text("\x1b"), {empty_polls(5000)}, leave_from_item1});
  test_host::run_visit(v);
  // The door polls once for the escape, 1000 times for what follows it, then goes on polling
  // in its menu loop; nothing pauses in between.
  EXPECT_EQ(selections(v), (std::vector<int>{1, 3}));
  EXPECT_EQ(v.polls, 1u + 5000 + 4);
}

}  // namespace
}  // namespace door_test
