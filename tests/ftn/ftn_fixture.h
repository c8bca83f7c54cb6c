// What the InterBBS tests share: a link over a fresh area in a temporary directory, the posts and
// problems a read hands out collected as strings, and commands run with a bounded lifetime.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "doorhost/wall/ftn/interbbs.h"

namespace ftn_fixture {

// A temporary directory removed with everything in it when the test ends, however it ends.
struct TempRoot {
  std::string path;
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;
};

struct Collected {
  std::vector<interbbs::Post> posts;
  std::vector<std::string> problems;
};

// A link for `bbs` at `address` with its area `area` (a directory for msg, a base path for jam).
interbbs::Link make_link(interbbs::AreaFormat format, const std::string& area,
                         const char* address = "99:1/1", const char* bbs = "Test Board");
// Reads what is new after `position`; fails the test when the area itself cannot be read.
Collected read_new(const interbbs::Link& link, unsigned long long& position, int line_length = 79);
// The same for a test that expects the area to be refused: whether it could be read.
bool read_area(const interbbs::Link& link, unsigned long long& position, Collected& got,
               char* error, size_t error_size);

// A table case's name for the test's, from the case's `name` field: letters and digits kept.
template <typename Case>
std::string case_name(const testing::TestParamInfo<Case>& info) {
  std::string name;
  for (const char* c = info.param.name; *c; c++)
    name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
}
// Runs argv (no shell) with `timeout`, returning the exit status and the output.
int run(const std::vector<std::string>& argv, std::string* output = nullptr);

}  // namespace ftn_fixture
