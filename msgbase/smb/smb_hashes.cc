/*
 * Computes two CRCs and two digests, each over a complete string held in memory. The CRCs take one
 * byte at a time, while md5 and sha1 first pad a copy of the input, then mix it into a running
 * state block by block. The padding and word loading are shared by both digests, and a flag picks
 * the byte order, false for md5 and true for sha1. No state passes between calls except two
 * constant tables, built on first use.
 */
#include "msgbase/smb/smb_hashes.h"

#include <cmath>

namespace smb {

namespace {

// `n` must be 1 to 31, since 0 would shift right by the full 32 bits, which is undefined.
std::uint32_t rotl(std::uint32_t v, int n) {
  return v << n | v >> (32 - n);
}

// The bytes, then 80h, zeros up to 8 bytes short of a whole 64-byte block, and the length
// in bits in the byte order of the digest.
std::string padded(const std::string& bytes, bool bigendian) {
  std::string out = bytes;
  // The marker is added even when the length already fits: 55 bytes fill one block exactly, while
  // 56 need a second and pad to 128.
  out += '\x80';
  while (out.size() % 64 != 56) out += '\0';
  const std::uint64_t bits = std::uint64_t{bytes.size()} * 8;
  for (int i = 0; i < 8; ++i) out += static_cast<char>(bits >> (bigendian ? 56 - 8 * i : 8 * i));
  return out;
}

std::uint32_t word(const std::string& s, std::size_t at, bool bigendian) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    // Without the unsigned cast, a byte from 80h up could sign-extend and set the bits above its
    // own place.
    const std::uint32_t b = static_cast<unsigned char>(s[at + i]);
    v |= b << (bigendian ? 24 - 8 * i : 8 * i);
  }
  return v;
}

}  // namespace

std::uint16_t crc16(const std::string& bytes) {
  std::uint16_t crc = 0;
  for (unsigned char b : bytes) {
    // The byte enters at the top because the loop tests bit 15 and shifts left.
    crc ^= static_cast<std::uint16_t>(b << 8);
    for (int i = 0; i < 8; ++i)
      crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

std::uint32_t crc32(const std::string& bytes) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      // Eight single-bit steps are worked out ahead for each byte value, so the main loop needs
      // one lookup per byte.
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xffffffff;
  for (unsigned char b : bytes) crc = table[(crc ^ b) & 0xff] ^ (crc >> 8);
  return ~crc;
}

std::array<std::uint8_t, 16> md5(const std::string& bytes) {
  static const int shift[4][4] = {
      {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
  static const auto sines = [] {
    std::array<std::uint32_t, 64> k{};
    // The sine is taken in radians, and its absolute value stays below 1, so the product fits 32
    // bits.
    for (int i = 0; i < 64; ++i)
      k[i] = static_cast<std::uint32_t>(std::floor(std::fabs(std::sin(i + 1.0)) * 4294967296.0));
    return k;
  }();
  std::uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  const std::string m = padded(bytes, false);
  for (std::size_t block = 0; block < m.size(); block += 64) {
    std::uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = word(m, block + 4 * i, false);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (int i = 0; i < 64; ++i) {
      std::uint32_t f;
      int g;
      if (i < 16) {
        f = (b & c) | (~b & d);
        g = i;
      } else if (i < 32) {
        f = (d & b) | (~d & c);
        // Visits the sixteen words in another order: 1, 6, 11, 0 and so on.
        g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
      } else {
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
      }
      // The old `a` must be added here, before the next line overwrites it.
      f += a + sines[i] + w[g];
      a = d;
      d = c;
      c = b;
      b += rotl(f, shift[i / 16][i % 4]);
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
  }
  std::array<std::uint8_t, 16> out{};
  for (int i = 0; i < 16; ++i) out[i] = static_cast<std::uint8_t>(h[i / 4] >> (8 * (i % 4)));
  return out;
}

std::array<std::uint8_t, 20> sha1(const std::string& bytes) {
  std::uint32_t h[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
  const std::string m = padded(bytes, true);
  for (std::size_t block = 0; block < m.size(); block += 64) {
    std::uint32_t w[80];
    for (int i = 0; i < 16; ++i) w[i] = word(m, block + 4 * i, true);
    // Each later word depends on earlier ones, so this runs in ascending order.
    for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      std::uint32_t f, k;
      if (i < 20) {
        f = (b & c) | (~b & d);
        k = 0x5a827999;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ed9eba1;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8f1bbcdc;
      } else {
        f = b ^ c ^ d;
        k = 0xca62c1d6;
      }
      // Needs the old `a` and `e`, so it comes before the registers move along.
      const std::uint32_t t = rotl(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = rotl(b, 30);
      b = a;
      a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
  std::array<std::uint8_t, 20> out{};
  // High byte first, unlike md5: byte 5 is h[1] >> 16.
  for (int i = 0; i < 20; ++i) out[i] = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
  return out;
}

}  // namespace smb
