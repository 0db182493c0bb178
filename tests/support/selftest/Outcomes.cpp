// A test program with one case of each outcome, for the check that CTest reports what
// really happened (tests/unit/test_outcomes.cpp picks the cases with --gtest_filter).
#include <gtest/gtest.h>

TEST(Outcome, Passes) {
    SUCCEED();
}

TEST(Outcome, SkipsItself) {
    GTEST_SKIP() << "skipped on purpose";
}

TEST(Outcome, Fails) {
    ADD_FAILURE() << "failed on purpose";
}
