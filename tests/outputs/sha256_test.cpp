// SHA-256 against the test vectors of FIPS 180-4's examples (and the
// million-'a' message), fed whole and in pieces that cross block boundaries.
#include "outputs/sha256.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace {

struct Vector {
  const char* name;
  std::string message;
  const char* digest;
};

const Vector kVectors[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"two blocks, 448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"896 bits",
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
     "lmnopqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {"one million a", std::string(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, StandardVectors) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(outputs::sha256_hex(v.message), v.digest);
    // The same bytes in uneven pieces (1, 2, 3 ... bytes) give the same digest.
    outputs::Sha256 s;
    std::size_t at = 0;
    for (std::size_t piece = 1; at < v.message.size(); ++piece) {
      const std::size_t take = std::min(piece, v.message.size() - at);
      s.update(std::string_view(v.message).substr(at, take));
      at += take;
    }
    EXPECT_EQ(s.hex_digest(), v.digest);
  }
}

TEST(Sha256, PaddingEdgesAroundTheLengthField) {
  // 55 bytes fit the length in the same block, 56 and 64 need another one.
  EXPECT_EQ(outputs::sha256_hex(std::string(55, 'a')),
            "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318");
  EXPECT_EQ(outputs::sha256_hex(std::string(56, 'a')),
            "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a");
  EXPECT_EQ(outputs::sha256_hex(std::string(64, 'a')),
            "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb");
}

TEST(Sha256, FileDigestAndUnreadableFile) {
  const testing_support::ScopedTempDir dir;
  testing_support::write_file("m.txt", "abc");
  EXPECT_EQ(outputs::sha256_of_file("m.txt").value_or("none"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_FALSE(outputs::sha256_of_file("missing.txt").has_value());
}

}  // namespace
