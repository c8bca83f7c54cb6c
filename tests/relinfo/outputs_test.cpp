// The PNG frame list parser: a table of lists in, the frames chosen or an error out.
#include "relinfo/outputs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(FrameSelection, ParsesAllEveryAndLists) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<uint64_t> chosen;  // among frames 1..12
  };
  const Case cases[] = {
      {"all", true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"every:5", true, {5, 10}},
      {"every:1", true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"1,5,9", true, {1, 5, 9}},
      {"12", true, {12}},
      {"every:0", false, {}},
      {"every:", false, {}},
      {"every:x", false, {}},
      {"1,,2", false, {}},
      {"1,", false, {}},
      {"", false, {}},
      {"odd", false, {}},
      {"3,-4", false, {}},
  };
  static relinfo::FrameSelection selection;
  for (const Case& c : cases) {
    char error[200] = {};
    bool ok = relinfo::ParseFrameSelection(c.text, &selection, error, sizeof error);
    EXPECT_EQ(ok, c.ok) << c.text;
    if (!ok) {
      EXPECT_NE(std::string(error).find(c.text), std::string::npos);
      continue;
    }
    std::vector<uint64_t> chosen;
    for (uint64_t n = 1; n <= 12; ++n)
      if (relinfo::FrameSelected(selection, n)) chosen.push_back(n);
    EXPECT_EQ(chosen, c.chosen) << c.text;
  }
}

}  // namespace
