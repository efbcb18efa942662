// The C translation unit of c_api_test.c, run.
#include <gtest/gtest.h>

extern "C" int c_api_read_answer(void);

TEST(CApi, ReaderFeedsTheHandshakeCheckAndAnRpcAnswer) { EXPECT_EQ(c_api_read_answer(), 0); }
