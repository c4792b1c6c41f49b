// SHA-256 after FIPS 180-4, sections 4.1.2 (functions), 4.2.2 (constants),
// 5.1.1 (padding), 5.3.3 (initial hash value) and 6.2.2 (computation).
#include "outputs/sha256.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace outputs {

namespace {

constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr std::size_t kBlock = 64;
constexpr std::size_t kLengthBytes = 8;
constexpr std::size_t kFileChunk = 1 << 16;

// `n` must stay between 1 and 31, since a shift by 0 - 32 or 32 - 0 bits would reach the full word
// width, which is undefined; the callers pass 2 to 25.
std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
std::uint32_t ch(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) ^ (~x & z); }
std::uint32_t maj(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  return (x & y) ^ (x & z) ^ (y & z);
}
std::uint32_t big_sigma0(std::uint32_t x) { return rotr(x, 2) ^ rotr(x, 13) ^ rotr(x, 22); }
std::uint32_t big_sigma1(std::uint32_t x) { return rotr(x, 6) ^ rotr(x, 11) ^ rotr(x, 25); }
std::uint32_t small_sigma0(std::uint32_t x) { return rotr(x, 7) ^ rotr(x, 18) ^ (x >> 3); }
std::uint32_t small_sigma1(std::uint32_t x) { return rotr(x, 17) ^ rotr(x, 19) ^ (x >> 10); }

}  // namespace

Sha256::Sha256() { std::memcpy(h_, kInitial, sizeof h_); }

// Folds exactly 64 bytes at `block` into `h_`. All sums rely on unsigned 32-bit wraparound.
// `buffered_` is left alone, so the caller resets it.
void Sha256::compress(const unsigned char* block) {
  std::uint32_t w[64];
  for (int t = 0; t < 16; ++t) {
    const unsigned char* b = block + 4 * static_cast<std::ptrdiff_t>(t);
    // Joining the bytes by shifts makes the first one the most significant whatever the host's
    // byte order: 61 62 63 80 (hex) gives 0x61626380. Each byte is widened first so that the shift
    // by 24 stays unsigned.
    w[t] = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
           std::uint32_t{b[3]};
  }
  for (int t = 16; t < 64; ++t) {
    w[t] = small_sigma1(w[t - 2]) + w[t - 7] + small_sigma0(w[t - 15]) + w[t - 16];
  }
  std::uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3];
  std::uint32_t e = h_[4], f = h_[5], g = h_[6], h = h_[7];
  for (int t = 0; t < 64; ++t) {
    const std::uint32_t t1 = h + big_sigma1(e) + ch(e, f, g) + kRound[t] + w[t];
    const std::uint32_t t2 = big_sigma0(a) + maj(a, b, c);
    // The order matters: each variable takes its neighbour's old value before that neighbour is
    // overwritten, and `e` needs `d` before `d` becomes `c`.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  h_[0] += a;
  h_[1] += b;
  h_[2] += c;
  h_[3] += d;
  h_[4] += e;
  h_[5] += f;
  h_[6] += g;
  h_[7] += h;
}

// Fills `buffer_` and compresses it whenever it is full: 100 bytes into an empty buffer compress
// 64 and keep 36. On return `buffered_` is below 64, so hex_digest() has room for its padding
// byte.
void Sha256::update(std::string_view bytes) {
  length_ += bytes.size();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t left = bytes.size();
  while (left > 0) {
    const std::size_t take = left < kBlock - buffered_ ? left : kBlock - buffered_;
    std::memcpy(buffer_ + buffered_, p, take);
    buffered_ += take;
    p += take;
    left -= take;
    if (buffered_ == kBlock) {
      compress(buffer_);
      buffered_ = 0;
    }
  }
}

std::string Sha256::hex_digest() {
  // The padding goes straight into `buffer_`, not through update(), so `length_` counts message
  // bytes only.
  const std::uint64_t bits = length_ * 8;
  // Padding: a 1 bit, zeros up to 56 bytes into the last block, the length.
  buffer_[buffered_++] = 0x80;
  // With 55 bytes pending, `buffered_` is now 56 and the length still fits; with 56 it is 57, so
  // this block is zero-filled and compressed and the length goes into another.
  if (buffered_ > kBlock - kLengthBytes) {
    std::memset(buffer_ + buffered_, 0, kBlock - buffered_);
    compress(buffer_);
    buffered_ = 0;
  }
  std::memset(buffer_ + buffered_, 0, kBlock - kLengthBytes - buffered_);
  for (std::size_t i = 0; i < kLengthBytes; ++i) {
    // Most significant byte first: a 3-byte message has 24 bits, so the last byte becomes 0x18 and
    // the seven before it 0.
    buffer_[kBlock - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
  }
  compress(buffer_);
  buffered_ = 0;
  std::string hex;
  for (const std::uint32_t word : h_) {
    // Eight digits and the terminating NUL; the zero padding in the format keeps the digest at 64
    // characters.
    char piece[9];
    std::snprintf(piece, sizeof piece, "%08x", static_cast<unsigned>(word));
    hex += piece;
  }
  return hex;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 s;
  s.update(bytes);
  return s.hex_digest();
}

std::optional<std::string> sha256_of_file(const std::string& name) {
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  const std::unique_ptr<std::FILE, Closer> file(std::fopen(name.c_str(), "rb"));
  if (!file) return std::nullopt;
  Sha256 s;
  std::string chunk(kFileChunk, '\0');
  std::size_t got = 0;
  while ((got = std::fread(chunk.data(), 1, chunk.size(), file.get())) > 0) {
    s.update(std::string_view(chunk.data(), got));
  }
  // fread returns 0 at the end of the file and on an error alike; without this check a partly read
  // file would yield a digest of its first part.
  if (std::ferror(file.get())) return std::nullopt;
  return s.hex_digest();
}

}  // namespace outputs
