// State text: a line-oriented, checksummed text form of engine objects.
//
//   QTSE <kind> <major>.<minor>
//   <field lines: name then space-separated tokens>
//   crc <8 hex digits of the CRC-32 of everything above, newlines included>
//
// Numbers are decimal integers or hexadecimal floats, strings are length-prefixed
// (s<len>:<bytes>), arrays are base64 of little-endian bytes. The reader treats the text as
// untrusted: it checks the header, the checksum, every count against what the remaining text
// can hold before allocating, nesting depth and string lengths, and fails with
// std::invalid_argument naming the problem.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quilta/engine/collection.hpp"
#include "quilta/engine/value.hpp"

namespace quilta::engine::state {

inline constexpr std::size_t kMaxDepth = 64;
inline constexpr std::size_t kMaxString = std::size_t{1} << 30;

std::string base64_encode(const void* data, std::size_t n);
std::vector<std::uint8_t> base64_decode(std::string_view text);  // invalid_argument on bad text
std::uint32_t crc32(std::string_view text);

class Writer {
 public:
  Writer(std::string_view kind, int major, int minor);
  Writer& field(std::string_view name);  // starts a new line
  Writer& integer(std::int64_t v);
  Writer& real(double v);  // hexadecimal float, exact
  Writer& string(std::string_view s);
  Writer& ints(std::span<const std::int64_t> v);
  Writer& doubles(std::span<const double> v);
  Writer& bytes(std::span<const std::uint8_t> v);
  Writer& value(const Value& v);  // host objects cannot be written: invalid_argument
  std::string finish();           // appends the checksum line

 private:
  std::string out_;
};

class Reader {
 public:
  // Checks header and checksum; `max_major` is the newest major version understood.
  Reader(std::string_view text, std::string_view kind, int max_major);
  int major() const { return major_; }
  int minor() const { return minor_; }
  void field(std::string_view name);  // expects the next line to start with this name
  std::int64_t integer();
  std::int64_t count(std::size_t bytes_each);  // a non-negative count the text can hold
  double real();
  std::string string();
  std::vector<std::int64_t> ints(std::size_t expected);
  std::vector<double> doubles(std::size_t expected);
  std::vector<std::uint8_t> bytes(std::size_t expected);
  Value value();
  void end();  // nothing may follow the last field

 private:
  std::string_view token();
  Value value_at(std::size_t depth);
  [[noreturn]] void fail(const std::string& what) const;
  std::string_view body_;
  std::size_t pos_ = 0;
  int major_ = 0, minor_ = 0;
};

// A bounded collection as state text (kind "series") and back.
std::string write_collection(const Collection& c);
CollectionPtr read_collection(std::string_view text);

}  // namespace quilta::engine::state
