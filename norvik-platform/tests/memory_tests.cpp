/*
 * Follows one large block through allocation, growth and shrinking, checking that old bytes
 * survive and new ones are zero. The caller tracks the size, since reallocation and release are
 * both given the current one.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "norvik/platform/memory.hpp"

namespace norvik::platform {
namespace {

TEST(LargeMemory, ZeroFilledAndKeptAcrossGrowthAndShrinking) {
  const std::size_t size = 3 * large_allocation_threshold + 123;
  auto* block = static_cast<unsigned char*>(allocate_large(size));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[0], 0);
  EXPECT_EQ(block[size - 1], 0);
  std::memset(block, 0x5A, size);
  const std::size_t bigger = 9 * large_allocation_threshold;
  block = static_cast<unsigned char*>(reallocate_large(block, size, bigger));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[size - 1], 0x5A);
  // The first byte past the old end: growth must clear from exactly here, while the byte before
  // keeps 0x5A.
  EXPECT_EQ(block[size], 0);
  EXPECT_EQ(block[bigger - 1], 0);
  const std::size_t smaller = 100;
  block = static_cast<unsigned char*>(reallocate_large(block, bigger, smaller));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[smaller - 1], 0x5A);
  release_large(block, smaller);
}

}  // namespace
}  // namespace norvik::platform
