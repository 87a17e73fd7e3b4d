/*
 * Pins the FNV-1a and SHA-256 helpers to fixed outputs and checks that hashing a text in pieces
 * gives the same value as hashing it whole. Inputs that contain a zero byte are passed with an
 * explicit length, because a plain literal would end at that byte.
 */
#include "system/hash.h"

#include <gtest/gtest.h>

namespace bm::system {
namespace {

// Stored names and keys are made of these values, so they are pinned to the
// published test vectors rather than to whatever the code computes today.
TEST(Hash, FnvValuesMatchTheReferenceVectors) {
  EXPECT_EQ(fnv1a32(""), 0x811c9dc5u);
  EXPECT_EQ(fnv1a32("a"), 0xe40c292cu);
  EXPECT_EQ(fnv1a32("foobar"), 0xbf9cf968u);
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ull);
  EXPECT_EQ(fnv1a64_hex("a"), "af63dc4c8601ec8c");
  EXPECT_EQ(fnv1a64_hex(""), "cbf29ce484222325");
}

TEST(Hash, FnvContinuesAcrossPieces) {
  // The second argument is the hash to continue from, so order matters: "foo" first, then "bar".
  EXPECT_EQ(fnv1a32("bar", fnv1a32("foo")), fnv1a32("foobar"));
  EXPECT_EQ(fnv1a64("bar", fnv1a64("foo")), fnv1a64("foobar"));
  static_assert(fnv1a64("a") == 0xaf63dc4c8601ec8cull, "usable at compile time");
}

TEST(Hash, Sha256MatchesTheReferenceVectors) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(std::string_view("a\0b", 3)), sha256_hex(std::string("a") + '\0' + "b"));
}

TEST(Hash, Sha256OfPiecesIsThatOfTheirConcatenationAndPrefixesCut) {
  EXPECT_EQ(digest_hex(sha256_digest({"a", std::string_view("\0", 1), "bc"})),
            sha256_hex(std::string_view("a\0bc", 4)));
  EXPECT_EQ(digest_hex(sha256_digest({})), sha256_hex(""));
  // The second argument counts digest bytes, not hex digits: 4 gives 8 characters, and 99 is cut
  // to the 32 there are.
  EXPECT_EQ(digest_hex(sha256_digest("abc"), 4), "ba7816bf");
  EXPECT_EQ(digest_hex(sha256_digest("abc"), 0), "");
  EXPECT_EQ(digest_hex(sha256_digest("abc"), 99), sha256_hex("abc"));
}

}  // namespace
}  // namespace bm::system
