// The checksums and digests a Synchronet base keeps of its names, subjects, IDs and texts:
// CRC-16/XMODEM, the common CRC-32, MD5 and SHA-1, each of a whole byte string.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace smb {

/// Polynomial 1021, seed 0, no reflection, no final inversion: "123456789" gives 31c3.
std::uint16_t crc16(const std::string& bytes);
/// Reflected polynomial edb88320, seed and final inversion ffffffff (zlib's).
std::uint32_t crc32(const std::string& bytes);
std::array<std::uint8_t, 16> md5(const std::string& bytes);
std::array<std::uint8_t, 20> sha1(const std::string& bytes);

}  // namespace smb
