// The company forests' parents and ranks, which no answer shows directly.
#include "../../regulate/regulate.cpp"

#include <gtest/gtest.h>

namespace {

class Forest : public ::testing::Test {
 protected:
  void SetUp() override {
    N = 6;
    C = 2;
    reset();
  }
};

TEST_F(Forest, RootIsItsOwnRootAndUnchanged) {
  EXPECT_EQ(getp(0, 3), 3);
  EXPECT_EQ(p[0][3], -1);
  EXPECT_EQ(sz[0][3], 0);
}

TEST_F(Forest, SameCityIsAlreadyJoined) {
  EXPECT_EQ(spoj(0, 2, 2), -1);
  EXPECT_EQ(p[0][2], -1);
  EXPECT_EQ(sz[0][2], 0);
}

TEST_F(Forest, EqualRanksPutSecondUnderFirst) {
  EXPECT_EQ(spoj(1, 4, 1), 0);
  EXPECT_EQ(p[1][1], 4);
  EXPECT_EQ(p[1][4], -1);
  EXPECT_EQ(sz[1][4], 1);
  EXPECT_EQ(spoj(1, 4, 1), -1);
  EXPECT_EQ(spoj(1, 1, 4), -1);
  EXPECT_EQ(sz[1][4], 1);
}

TEST_F(Forest, SingleCityGoesUnderHigherRankEitherWay) {
  ASSERT_EQ(spoj(0, 0, 1), 0);  // root 0, rank 1
  EXPECT_EQ(spoj(0, 2, 0), 0);  // single city first
  EXPECT_EQ(p[0][2], 0);
  EXPECT_EQ(spoj(0, 1, 3), 0);  // single city second, reached through 1
  EXPECT_EQ(p[0][3], 0);
  EXPECT_EQ(sz[0][0], 1);
}

TEST_F(Forest, FindCompressesThePath) {
  ASSERT_EQ(spoj(0, 0, 1), 0);
  ASSERT_EQ(spoj(0, 2, 3), 0);
  ASSERT_EQ(spoj(0, 0, 2), 0);
  EXPECT_EQ(p[0][2], 0);
  EXPECT_EQ(sz[0][0], 2);
  EXPECT_EQ(p[0][3], 2);
  EXPECT_EQ(getp(0, 3), 0);
  EXPECT_EQ(p[0][3], 0);
}

TEST_F(Forest, CompaniesAreIndependent) {
  ASSERT_EQ(spoj(0, 0, 1), 0);
  EXPECT_EQ(getp(1, 1), 1);
  EXPECT_EQ(getp(2, 1), 1);
  EXPECT_EQ(spoj(1, 0, 1), 0);
}

TEST_F(Forest, ResetRestoresEveryCityInUse) {
  ASSERT_EQ(spoj(2, 0, 5), 0);
  reset();
  for (int j = 0; j <= C; ++j) {
    for (int i = 0; i < N; ++i) {
      EXPECT_EQ(p[j][i], -1);
      EXPECT_EQ(sz[j][i], 0);
    }
  }
}

}  // namespace
