// Little-endian words and NUL-padded text fields in byte buffers, for the codecs of the JAM,
// Squish and *.MSG formats and the files beside them. The caller has checked that the bytes
// are there.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace msgbase {

inline std::uint16_t get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint32_t get32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

inline void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

inline std::uint64_t get64(const std::uint8_t* p) {
  return std::uint64_t{get32(p)} | std::uint64_t{get32(p + 4)} << 32;
}

inline void put64(std::uint8_t* p, std::uint64_t v) {
  put32(p, static_cast<std::uint32_t>(v));
  put32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

/// Writes `s` into a field of `size` bytes, cut to leave room for at least one NUL.
inline void putfield(std::uint8_t* out, std::size_t size, const std::string& s) {
  std::memset(out, 0, size);
  std::memcpy(out, s.data(), std::min(s.size(), size - 1));
}

/// The field's bytes up to its first NUL. A field with no NUL is taken whole: the bytes are
/// there, and cutting one short would lose a character of a name filled to the brim.
inline void getfield(const std::uint8_t* in, std::size_t size, std::string* out) {
  const void* nul = std::memchr(in, 0, size);
  const std::size_t n =
      nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - in) : size;
  out->assign(reinterpret_cast<const char*>(in), n);
}
inline std::string getfield(const std::uint8_t* in, std::size_t size) {
  std::string out;
  getfield(in, size, &out);
  return out;
}

}  // namespace msgbase
