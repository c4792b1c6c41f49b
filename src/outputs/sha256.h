// SHA-256 (FIPS 180-4) of a byte string or a file, as lowercase hex; it
// identifies the data file a set of results was computed from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace outputs {

// Incremental SHA-256: update() with the bytes in any pieces, then hex_digest().
class Sha256 {
 public:
  Sha256();
  void update(std::string_view bytes);
  // The 64-character digest; the object is finished afterwards.
  std::string hex_digest();

 private:
  void compress(const unsigned char* block);
  std::uint32_t h_[8];
  unsigned char buffer_[64];
  std::size_t buffered_ = 0;
  std::uint64_t length_ = 0;  // bytes so far
};

std::string sha256_hex(std::string_view bytes);

// The digest of the file's bytes, or nothing when it cannot be read.
std::optional<std::string> sha256_of_file(const std::string& name);

}  // namespace outputs
