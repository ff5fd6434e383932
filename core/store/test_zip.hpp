// A small raw ZIP writer for tests: every header field is the test's to choose, so that
// hostile archives (lying sizes, bad CRCs, encryption flags, odd methods, link modes, any
// name bytes) can be built without a tool that would refuse them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <optional>

namespace korvel::store::testzip {

struct Entry {
  std::string name;
  std::string data;              // stored as is (method 0 unless `method` says otherwise)
  std::uint32_t mode = 0100644;  // Unix mode for host 3; ignored for other hosts
  std::uint8_t host = 3;         // 3 Unix, 0 MS-DOS
  std::uint32_t dos_attributes = 0;
  std::uint16_t method = 0;
  bool encrypted = false;
  bool utf8 = true;
  std::optional<std::uint32_t> declared_size;  // what the headers claim; default the truth
  bool bad_crc = false;
};

inline std::uint32_t crc32(std::string_view data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

inline std::string write(const std::vector<Entry>& entries) {
  std::string out, central;
  for (const auto& e : entries) {
    std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    std::uint32_t crc = crc32(e.data) ^ (e.bad_crc ? 1u : 0u);
    std::uint32_t size = e.declared_size.value_or(static_cast<std::uint32_t>(e.data.size()));
    std::uint16_t flags = (e.encrypted ? 1 : 0) | (e.utf8 ? 0x800 : 0);
    auto common = [&](std::string& h) {
      put16(h, 20);  // version needed
      put16(h, flags);
      put16(h, e.method);
      put16(h, 0);     // time
      put16(h, 0x21);  // date: 1980-01-01
      put32(h, crc);
      put32(h, static_cast<std::uint32_t>(e.data.size()));  // compressed size
      put32(h, size);
      put16(h, static_cast<std::uint32_t>(e.name.size()));
      put16(h, 0);  // extra
    };
    put32(out, 0x04034b50);
    common(out);
    out += e.name;
    out += e.data;

    put32(central, 0x02014b50);
    put16(central, (static_cast<std::uint32_t>(e.host) << 8) | 20);
    common(central);
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, e.host == 3 ? (e.mode << 16) | e.dos_attributes : e.dos_attributes);
    put32(central, offset);
    central += e.name;
  }
  std::uint32_t central_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, central_offset);
  put16(out, 0);
  return out;
}

}  // namespace korvel::store::testzip
