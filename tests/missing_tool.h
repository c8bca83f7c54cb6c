// A test that needs a tool which the package lists install (scripts/packages/*.txt): where the
// tool is missing it is skipped with the reason, except where ZVK_TOOLS_REQUIRED is set (CI
// sets it), since there a missing tool is a missing install step and the test fails.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#define SKIP_FOR_MISSING_TOOL(reason)                                                  \
  do {                                                                                 \
    if (std::getenv("ZVK_TOOLS_REQUIRED") != nullptr)                                  \
      FAIL() << reason << "; the package lists install it (scripts/bootstrap), so it " \
             << "must be here";                                                        \
    GTEST_SKIP() << reason;                                                            \
  } while (0)
