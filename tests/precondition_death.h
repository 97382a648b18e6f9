// Test support: the fixture of death tests for preconditions that the code asserts.
#pragma once

#include <gtest/gtest.h>

// Death tests of asserted preconditions, skipped where NDEBUG compiles the asserts out (the release
// build): there a bad input is undefined behaviour, not a death. The headless library starts no
// thread, so the default death-test style, a fork of the test process, is safe.
class PreconditionDeathTest : public ::testing::Test {
  protected:
    void SetUp() override {
#ifdef NDEBUG
        GTEST_SKIP() << "the asserts are compiled out of this build (NDEBUG)";
#endif
    }
};
