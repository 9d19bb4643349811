// SHA-256 (FIPS 180-4), fed in pieces: the digest that stands for a name too
// long to go into a file name whole, so that no other name meets it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr std::size_t kSha256Size = 32;

struct Sha256 {
  std::uint32_t state[8];
  std::uint8_t block[64];
  std::size_t used;     // bytes waiting in `block`
  std::uint64_t total;  // bytes fed in all
};

void Sha256Start(Sha256& sha);
void Sha256Feed(Sha256& sha, std::string_view bytes);
// The digest of everything fed; `sha` must be started again before reuse.
void Sha256Finish(Sha256& sha, std::uint8_t (&digest)[kSha256Size]);
