/*
 * Draws from the real platform random source and checks the length, the alphabet, the coverage of
 * every character, and that two draws differ.
 */
#include "platform/random_source.h"

#include <gtest/gtest.h>

#include <set>

namespace kvr {
namespace {

TEST(RandomSource, DrawsTheAskedNumberOfNameCharacters) {
  std::unique_ptr<RandomSource> random = make_random_source();
  // Zero is included: an empty request must come back as an empty string, not as an error.
  for (std::size_t count : {0u, 1u, 6u, 1000u}) {
    Result<std::string> drawn = random->random_characters(count);
    ASSERT_TRUE(drawn.has_value()) << drawn.error().to_string();
    EXPECT_EQ(drawn->size(), count);
    EXPECT_EQ(drawn->find_first_not_of(kRandomNameCharacters), std::string::npos) << *drawn;
  }
}

TEST(RandomSource, EveryCharacterComesUpAndDrawsDiffer) {
  std::unique_ptr<RandomSource> random = make_random_source();
  // In 62,000 fair draws the chance that some character never comes up is below 62 * (61/62)^62000, about 1e-437.
  Result<std::string> many = random->random_characters(62'000);
  ASSERT_TRUE(many.has_value());
  EXPECT_EQ(std::set<char>(many->begin(), many->end()).size(), kRandomNameCharacters.size());
  // Two 32-character draws match by chance with probability 62^-32, so a match points to a source
  // that repeats.
  EXPECT_NE(*random->random_characters(32), *random->random_characters(32));
}

}  // namespace
}  // namespace kvr
