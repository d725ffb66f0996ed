#pragma once
// NMEA 0183 sentences as a receiver sends them.

#include <string>
#include <string_view>

namespace tarnwick::testing {

// The XOR of the bytes between "$" and "*".
inline unsigned char nmea_checksum(std::string_view body) {
  unsigned char sum = 0;
  for (char c : body) sum ^= static_cast<unsigned char>(c);
  return sum;
}

// "$body*hh\r\n" with the checksum worked out, in upper-case hex.
inline std::string nmea_sentence(std::string_view body) {
  static constexpr char hex[] = "0123456789ABCDEF";
  const unsigned char sum = nmea_checksum(body);
  std::string line = "$";
  line.append(body).append("*");
  line.push_back(hex[sum >> 4]);
  line.push_back(hex[sum & 15]);
  return line.append("\r\n");
}

}  // namespace tarnwick::testing
