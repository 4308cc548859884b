/*
 * Saves a collection as checksummed text and reads it back. The writer appends a header, then
 * named fields whose items are separated by spaces, and closes with a CRC line; numeric arrays are
 * base64 of their memory. The reader verifies the checksum and version before anything else, then
 * consumes the items through one moving position, so reads must follow the order of writes
 * exactly. Malformed input ends in std::invalid_argument, and counts are compared with the text
 * size before they drive large allocations.
 */
#include "quilta/engine/state_text.hpp"

#include <algorithm>
#include <boost/crc.hpp>
#include <charconv>
#include <cstring>
#include <stdexcept>

namespace quilta::engine::state {

namespace {
const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
int decode_char(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  // '=' also ends up here, so the decoder has to handle padding before it calls this.
  return -1;
}
}  // namespace

std::string base64_encode(const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  for (std::size_t i = 0; i < n; i += 3) {
    // Three bytes form a 24-bit group that is cut into four 6-bit digits, with missing bytes taken
    // as zero. The single byte 0x4D gives digits 19 and 16, then padding: "TQ==".
    std::uint32_t v = std::uint32_t(p[i]) << 16;
    if (i + 1 < n) v |= std::uint32_t(p[i + 1]) << 8;
    if (i + 2 < n) v |= p[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < n ? kAlphabet[v & 63] : '=';
  }
  return out;
}

std::vector<std::uint8_t> base64_decode(std::string_view t) {
  if (t.size() % 4) throw std::invalid_argument("state text: base64 length is not a multiple of 4");
  std::vector<std::uint8_t> out;
  out.reserve(t.size() / 4 * 3);
  for (std::size_t i = 0; i < t.size(); i += 4) {
    int a = decode_char(t[i]), b = decode_char(t[i + 1]);
    // -2 marks padding and -1 an invalid character, so the test below can tell them apart.
    int c = t[i + 2] == '=' ? -2 : decode_char(t[i + 2]);
    int d = t[i + 3] == '=' ? -2 : decode_char(t[i + 3]);
    bool last = i + 4 == t.size();
    // Padding may stand only in the final group, and a padded third character requires a padded
    // fourth.
    if (a < 0 || b < 0 || c == -1 || d == -1 || (c == -2 && d != -2) || ((c == -2 || d == -2) && !last))
      throw std::invalid_argument("state text: invalid base64");
    std::uint32_t v = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c < 0 ? 0 : c) << 6) |
                      std::uint32_t(d < 0 ? 0 : d);
    out.push_back(std::uint8_t(v >> 16));
    // Each padding character drops one output byte, so a group yields one, two or three bytes.
    if (c >= 0) out.push_back(std::uint8_t(v >> 8));
    if (d >= 0) out.push_back(std::uint8_t(v));
  }
  return out;
}

std::uint32_t crc32(std::string_view text) {
  boost::crc_32_type crc;
  crc.process_bytes(text.data(), text.size());
  return crc.checksum();
}

// ---------------------------------------------------------------- writer

Writer::Writer(std::string_view kind, int major, int minor) {
  // The header of a collection reads "QTSE series 1.0"; the reader takes it apart as three tokens.
  out_ = "QTSE ";
  out_ += kind;
  out_ += ' ' + std::to_string(major) + '.' + std::to_string(minor);
}

// A field starts a new line, while the items after it each bring their own leading space. The
// calls can be chained because each returns the writer.
Writer& Writer::field(std::string_view name) {
  out_ += '\n';
  out_ += name;
  return *this;
}
Writer& Writer::integer(std::int64_t v) {
  out_ += ' ' + std::to_string(v);
  return *this;
}
Writer& Writer::real(double v) {
  char buf[64];
  // Hexadecimal to_chars output reads back to exactly the same finite double, and 64 characters
  // are ample for it.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::hex);
  out_ += ' ';
  out_.append(buf, r.ptr);
  return *this;
}
Writer& Writer::string(std::string_view s) {
  // The length prefix lets the text hold spaces, newlines or colons without escaping: "a b" is
  // written as s3:a b.
  out_ += " s" + std::to_string(s.size()) + ':';
  out_ += s;
  return *this;
}
Writer& Writer::ints(std::span<const std::int64_t> v) {
  // The bytes are taken as they lie in memory, so the text carries the machine's byte order. No
  // element count is written; the reader must know it from an earlier field.
  out_ += " b" + base64_encode(v.data(), v.size_bytes());
  return *this;
}
Writer& Writer::doubles(std::span<const double> v) {
  out_ += " b" + base64_encode(v.data(), v.size_bytes());
  return *this;
}
Writer& Writer::bytes(std::span<const std::uint8_t> v) {
  out_ += " b" + base64_encode(v.data(), v.size());
  return *this;
}

// Writes a tag letter followed by the content, recursing into containers. A list of the integer 1
// and true becomes " l2 i1 t"; the count tells the reader how many values belong to the container,
// so no closing mark is needed.
Writer& Writer::value(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: out_ += " n"; break;
    case Kind::Bool: out_ += v.as_bool() ? " t" : " f"; break;
    case Kind::Int: out_ += " i" + std::to_string(v.as_int()); break;
    case Kind::Double: {
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, v.as_double(), std::chars_format::hex);
      out_ += " d";
      out_.append(buf, r.ptr);
      break;
    }
    case Kind::String: string(v.as_string()); break;
    case Kind::List:
    case Kind::Tuple:
      out_ += (v.kind() == Kind::List ? " l" : " u") + std::to_string(v.as_list().size());
      for (const auto& e : v.as_list()) value(e);
      break;
    case Kind::Map:
      out_ += " m" + std::to_string(v.as_map().size());
      for (const auto& [k, e] : v.as_map()) {
        value(k);
        value(e);
      }
      break;
    case Kind::DoubleArray:
      // Unlike the column arrays, an array inside a value has no earlier field to give its length,
      // so it carries its own count.
      out_ += " a" + std::to_string(v.as_array().size()) + ':' +
              base64_encode(v.as_array().data(), v.as_array().size() * sizeof(double));
      break;
    case Kind::Host: throw std::invalid_argument("state text: a host object cannot be written");
    case Kind::Segment: throw std::invalid_argument("state text: a segment cannot be written");
  }
  return *this;
}

std::string Writer::finish() {
  // The newline goes in before the checksum is taken, because the reader's body includes it. It is
  // added to out_ itself, so finish should be called once per writer.
  out_ += '\n';
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", crc32(out_));
  return out_ + "crc " + buf + '\n';
}

// ---------------------------------------------------------------- reader

void Reader::fail(const std::string& what) const {
  // Throws in every case, which is why callers go on without a return after a failed check.
  throw std::invalid_argument("state text: " + what + " (at byte " + std::to_string(pos_) + ")");
}

Reader::Reader(std::string_view text, std::string_view kind, int max_major) {
  // Trailer: "crc " + 8 hex digits + newline.
  if (text.size() < 13 || text.substr(text.size() - 13, 4) != "crc " || text.back() != '\n')
    throw std::invalid_argument("state text: missing checksum line");
  // The trailer has 13 characters: 4 for "crc ", 8 digits and the newline. The digits thus begin 9
  // from the end.
  std::string_view hex = text.substr(text.size() - 9, 8);
  std::uint32_t want = 0;
  auto r = std::from_chars(hex.data(), hex.data() + 8, want, 16);
  // (The checksum is written in lower-case digits: a digit of another case is a corrupted one.)
  const bool lower = std::all_of(hex.begin(), hex.end(), [](char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'); });
  if (r.ec != std::errc() || r.ptr != hex.data() + 8 || !lower)
    throw std::invalid_argument("state text: bad checksum field");
  // body_ is a view into the caller's text, so that text must outlive the reader and the tokens it
  // returns.
  body_ = text.substr(0, text.size() - 13);
  // Checking the sum before parsing separates damaged text from text that is intact but of the
  // wrong kind or version.
  if (crc32(body_) != want) throw std::invalid_argument("state text: checksum mismatch (the text is corrupted)");
  if (token() != "QTSE") fail("not engine state text");
  std::string_view k = token();
  if (k != kind) fail("holds a '" + std::string(k) + "', expected a '" + std::string(kind) + "'");
  std::string_view ver = token();
  auto dot = ver.find('.');
  if (dot == std::string_view::npos) fail("bad version");
  auto r1 = std::from_chars(ver.data(), ver.data() + dot, major_);
  auto r2 = std::from_chars(ver.data() + dot + 1, ver.data() + ver.size(), minor_);
  // Both numbers must use up their part of the token, so a version such as "1.0x" is refused.
  if (r1.ec != std::errc() || r1.ptr != ver.data() + dot || r2.ec != std::errc() || r2.ptr != ver.data() + ver.size() ||
      major_ < 1 || minor_ < 0)
    fail("bad version");
  // Only the major number is limited; a higher minor number is accepted.
  if (major_ > max_major) fail("version " + std::string(ver) + " is newer than this library understands");
}

// Returns the next run of characters up to a space or newline and moves past it. Both separators
// count alike, so line breaks carry no meaning here. The result is never empty, since running out
// of text fails first; callers rely on this when they look at the first character.
std::string_view Reader::token() {
  while (pos_ < body_.size() && (body_[pos_] == ' ' || body_[pos_] == '\n')) ++pos_;
  if (pos_ >= body_.size()) fail("unexpected end");
  std::size_t b = pos_;
  while (pos_ < body_.size() && body_[pos_] != ' ' && body_[pos_] != '\n') ++pos_;
  return body_.substr(b, pos_ - b);
}

void Reader::field(std::string_view name) {
  std::string_view t = token();
  if (t != name) fail("expected field '" + std::string(name) + "'");
}

std::int64_t Reader::integer() {
  std::string_view t = token();
  std::int64_t v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) fail("bad integer");
  return v;
}

// bytes_each is the least text one item can take. With 100 bytes left and 4 per item, up to 100 /
// 4 + 1 = 26 items pass; the extra one is slack, so this is a rough limit and not an exact check.
// Zero switches the limit off.
std::int64_t Reader::count(std::size_t bytes_each) {
  std::int64_t n = integer();
  if (n < 0) fail("negative count");
  std::size_t left = body_.size() - pos_;
  if (bytes_each && std::uint64_t(n) > left / bytes_each + 1) fail("count larger than the text can hold");
  return n;
}

double Reader::real() {
  std::string_view t = token();
  double v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::hex);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) fail("bad number");
  return v;
}

// Does its own scanning instead of calling token(), because the content may contain the
// separators.
std::string Reader::string() {
  while (pos_ < body_.size() && (body_[pos_] == ' ' || body_[pos_] == '\n')) ++pos_;
  if (pos_ >= body_.size() || body_[pos_] != 's') fail("expected a string");
  ++pos_;
  std::size_t colon = body_.find(':', pos_);
  // An unsigned 64-bit length has at most 20 digits, so a colon further away cannot belong to this
  // string.
  if (colon == std::string_view::npos || colon - pos_ > 20) fail("bad string length");
  std::uint64_t n = 0;
  auto r = std::from_chars(body_.data() + pos_, body_.data() + colon, n);
  if (r.ec != std::errc() || r.ptr != body_.data() + colon) fail("bad string length");
  // The remaining size is computed by subtraction, because adding n to a position could overflow.
  if (n > kMaxString || n > body_.size() - colon - 1) fail("string longer than the text");
  std::string s(body_.substr(colon + 1, n));
  // The position advances by the stated length, whatever characters the content holds.
  pos_ = colon + 1 + n;
  return s;
}

std::vector<std::uint8_t> Reader::bytes(std::size_t expected) {
  std::string_view t = token();
  if (t.front() != 'b') fail("expected an array");
  t.remove_prefix(1);
  // The encoded length is checked before decoding, so a mismatch costs no allocation: 8 bytes need
  // (8 + 2) / 3 * 4 = 12 characters.
  if (t.size() != (expected + 2) / 3 * 4) fail("array length does not match its count");
  auto b = base64_decode(t);
  // Still needed after the first check, since 12 characters can decode to 7, 8 or 9 bytes
  // depending on the padding.
  if (b.size() != expected) fail("array length does not match its count");
  return b;
}

std::vector<std::int64_t> Reader::ints(std::size_t expected) {
  auto b = bytes(expected * sizeof(std::int64_t));
  std::vector<std::int64_t> v(expected);
  // memcpy avoids reading the byte buffer through a pointer of another type. It is skipped for an
  // empty array, whose data pointer may be null.
  if (expected) std::memcpy(v.data(), b.data(), b.size());
  return v;
}

std::vector<double> Reader::doubles(std::size_t expected) {
  auto b = bytes(expected * sizeof(double));
  std::vector<double> v(expected);
  if (expected) std::memcpy(v.data(), b.data(), b.size());
  return v;
}

Value Reader::value() { return value_at(0); }

Value Reader::value_at(std::size_t depth) {
  // Each container level adds a recursive call, so the limit keeps deeply nested text from
  // exhausting the stack.
  if (depth > kMaxDepth) fail("values nested too deeply");
  while (pos_ < body_.size() && (body_[pos_] == ' ' || body_[pos_] == '\n')) ++pos_;
  if (pos_ >= body_.size()) fail("unexpected end");
  char tag = body_[pos_];
  // Strings must branch off before token() is called, which would cut them at the first space.
  if (tag == 's') return Value::string(string());
  std::string_view t = token();
  std::string_view rest = t.substr(1);
  auto number = [&](std::string_view s) {
    std::int64_t v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) fail("bad integer");
    return v;
  };
  auto counted = [&](std::string_view s) {
    std::int64_t n = number(s);
    // Each element takes at least one character, so a count above the remaining length cannot be
    // genuine. Testing it here keeps the reserve calls below within the size of the text.
    if (n < 0 || std::uint64_t(n) > body_.size() - pos_) fail("count larger than the text can hold");
    return std::size_t(n);
  };
  switch (tag) {
    case 'n':
      if (!rest.empty()) fail("bad value");
      return Value();
    case 't':
    case 'f':
      if (!rest.empty()) fail("bad value");
      return Value::boolean(tag == 't');
    case 'i': return Value::integer(number(rest));
    case 'd': {
      double v = 0;
      auto r = std::from_chars(rest.data(), rest.data() + rest.size(), v, std::chars_format::hex);
      if (r.ec != std::errc() || r.ptr != rest.data() + rest.size()) fail("bad number");
      return Value::real(v);
    }
    case 'l':
    case 'u': {
      std::size_t n = counted(rest);
      ValueList l;
      l.reserve(n);
      for (std::size_t i = 0; i < n; ++i) l.push_back(value_at(depth + 1));
      return tag == 'l' ? Value::list(std::move(l)) : Value::tuple(std::move(l));
    }
    case 'm': {
      std::size_t n = counted(rest);
      ValueMap m;
      m.reserve(n);
      for (std::size_t i = 0; i < n; ++i) {
        // The key is read in its own statement because the evaluation order of function arguments
        // is unspecified; two reads within one call could swap key and value.
        Value k = value_at(depth + 1);
        m.emplace_back(std::move(k), value_at(depth + 1));
      }
      return Value::map(std::move(m));
    }
    case 'a': {
      auto colon = rest.find(':');
      if (colon == std::string_view::npos) fail("bad array");
      std::int64_t n = number(rest.substr(0, colon));
      std::string_view b64 = rest.substr(colon + 1);
      // n is compared with the encoded size first, so that n * 8 cannot overflow in the length
      // formula after it.
      if (n < 0 || std::uint64_t(n) > b64.size() || b64.size() != (std::size_t(n) * 8 + 2) / 3 * 4)
        fail("array length does not match its count");
      auto b = base64_decode(b64);
      if (b.size() != std::size_t(n) * 8) fail("array length does not match its count");
      std::vector<double> v(static_cast<std::size_t>(n));
      if (n) std::memcpy(v.data(), b.data(), b.size());
      return Value::array(std::move(v));
    }
    default: fail("unknown value tag");
  }
}

void Reader::end() {
  while (pos_ < body_.size() && (body_[pos_] == ' ' || body_[pos_] == '\n')) ++pos_;
  // Leftover text means that reader and writer disagree about the layout, so it is an error and
  // not ignored.
  if (pos_ != body_.size()) fail("unexpected text after the last field");
}

// ---------------------------------------------------------------- collections

std::string write_collection(const Collection& c) {
  // The order of fields from here on is the format: read_collection asks for the same names in the
  // same order, and a change to one needs the matching change in the other.
  Writer w("series", 1, 0);
  w.field("n").integer(std::int64_t(c.size()));
  w.field("ticks").ints(c.ticks());
  // The flag tells the reader whether granularity and start follow on the same line.
  w.field("trs").integer(c.trs() ? 1 : 0);
  if (c.trs()) w.integer(c.trs()->granularity_ns()).integer(c.trs()->start_ns());
  w.field("cols").integer(c.is_dict() ? 1 : 0).integer(std::int64_t(c.columns().size()));
  for (const auto& [key, col] : c.columns()) {
    // The kind is stored as the enumerator's number, so renumbering ColumnKind would change the
    // meaning of saved text.
    w.field("col").value(key).integer(int(col.kind())).integer(std::int64_t(col.width()));
    switch (col.kind()) {
      case ColumnKind::Double:
        w.doubles({static_cast<const double*>(col.data()), col.size()});
        break;
      case ColumnKind::Vector:
        // A vector column stores its rows flat, hence size times width numbers.
        w.doubles({static_cast<const double*>(col.data()), col.size() * col.width()});
        break;
      case ColumnKind::Int:
        w.ints({static_cast<const std::int64_t*>(col.data()), col.size()});
        break;
      case ColumnKind::Bool:
        w.bytes({static_cast<const std::uint8_t*>(col.data()), col.size()});
        break;
      case ColumnKind::Generic:
        // Generic values are written one after another without a count; the "n" field supplies it
        // on reading.
        for (std::size_t i = 0; i < col.size(); ++i) w.value(col.values()[i]);
        break;
    }
  }
  return w.finish();
}

CollectionPtr read_collection(std::string_view text) {
  Reader r(text, "series", 1);
  r.field("n");
  auto n = std::size_t(r.count(1));  // every observation needs text: its tick alone is 8 bytes
  // A second, rough limit that uses the whole text: 800 bytes allow (800 / 8 + 1) * 6 = 606
  // observations. The exact test comes with the ticks, whose encoded length must match n.
  if (n > (text.size() / 8 + 1) * 6) throw std::invalid_argument("state text: count larger than the text can hold");
  r.field("ticks");
  auto ticks = r.ints(n);
  r.field("trs");
  std::optional<TRS> trs;
  std::int64_t has_trs = r.integer();
  if (has_trs != 0 && has_trs != 1) throw std::invalid_argument("state text: bad time reference flag");
  if (has_trs) {
    std::int64_t g = r.integer();
    std::int64_t s = r.integer();
    trs.emplace(g, s);  // re-runs the granularity check
  }
  r.field("cols");
  std::int64_t dict = r.integer();
  if (dict != 0 && dict != 1) throw std::invalid_argument("state text: bad column layout flag");
  std::size_t ncols = std::size_t(r.count(4));
  // Without the dict flag the series is one column; with it, any number of columns is accepted
  // here.
  if (!dict && ncols != 1) throw std::invalid_argument("state text: a single-column series must hold one column");
  std::vector<std::pair<Value, Column>> cols;
  for (std::size_t j = 0; j < ncols; ++j) {
    r.field("col");
    Value key = r.value();
    std::int64_t kind = r.integer();
    std::int64_t width = r.integer();
    if (kind < 0 || kind > int(ColumnKind::Generic)) throw std::invalid_argument("state text: unknown column kind");
    auto ck = ColumnKind(kind);
    // A vector column needs a positive width and the other kinds a width of zero; the upper limit
    // is 16777216.
    if ((ck == ColumnKind::Vector) != (width > 0) || width < 0 || width > (1 << 24))
      throw std::invalid_argument("state text: bad vector length");
    switch (ck) {
      case ColumnKind::Double: cols.emplace_back(key, Column::of_doubles(r.doubles(n))); break;
      case ColumnKind::Vector: {
        // Bounds the width by the text available per row before n * width is formed, so the
        // product cannot overflow. With n = 0 the product is zero and the division must be
        // avoided.
        if (n && std::size_t(width) > (text.size() / n + 1)) throw std::invalid_argument("state text: bad vector length");
        cols.emplace_back(key, Column::of_vectors(r.doubles(n * std::size_t(width)), std::size_t(width)));
        break;
      }
      case ColumnKind::Int: cols.emplace_back(key, Column::of_ints(r.ints(n))); break;
      case ColumnKind::Bool: {
        auto b = r.bytes(n);
        // Bytes other than 0 and 1 would decode without complaint, so they are refused here.
        for (auto x : b)
          if (x > 1) throw std::invalid_argument("state text: bad boolean");
        cols.emplace_back(key, Column::of_bools(std::move(b)));
        break;
      }
      case ColumnKind::Generic: {
        std::vector<Value> v;
        // The reservation is capped by the text length; beyond that the vector grows only as
        // values are actually read.
        v.reserve(std::min<std::size_t>(n, text.size()));
        for (std::size_t i = 0; i < n; ++i) v.push_back(r.value());
        cols.emplace_back(key, Column::of_values(std::move(v)));
        break;
      }
    }
  }
  r.end();
  // Equal neighbouring ticks are allowed, just as the observation builder produces them; only a
  // step backwards is refused.
  for (std::size_t i = 1; i < ticks.size(); ++i)
    if (ticks[i] < ticks[i - 1]) throw std::invalid_argument("state text: time ticks out of order");
  // Each pair of keys is compared once, so the work grows with the square of the column count. A
  // series without the dict flag has a single column and needs no check.
  if (dict) {
    for (std::size_t a = 0; a < cols.size(); ++a)
      for (std::size_t b = a + 1; b < cols.size(); ++b)
        if (cols[a].first == cols[b].first) throw std::invalid_argument("state text: duplicate column key");
  }
  return Collection::make(Collection::Ticks::own(std::move(ticks)), std::move(cols), dict != 0, std::nullopt,
                          std::move(trs));
}

}  // namespace quilta::engine::state
