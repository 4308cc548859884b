#include "quilta/engine/trs.hpp"

#include <cstdio>
#include <stdexcept>

namespace quilta::engine {

TRS::TRS(std::int64_t granularity_ns, std::int64_t start_epoch_ns)
    : granularity_ns_(granularity_ns), start_ns_(start_epoch_ns) {
  if (granularity_ns <= 0)
    throw std::invalid_argument("TRS: the granularity must be a positive time span, got " +
                                std::to_string(granularity_ns) + " ns");
}

std::int64_t TRS::instant_ns(std::int64_t tick) const {
  std::int64_t prod, sum;
  if (__builtin_mul_overflow(tick, granularity_ns_, &prod) || __builtin_add_overflow(prod, start_ns_, &sum))
    throw std::overflow_error("TRS: tick " + std::to_string(tick) + " is outside the representable instants");
  return sum;
}

std::string TRS::to_string() const {
  return "TRS(granularity=" + std::to_string(granularity_ns_) + "ns, start=" + iso_instant(start_ns_) + ")";
}

namespace {
struct Civil {
  std::int64_t year;
  unsigned month, day, hour, minute, second;
  std::int64_t nanos;
};

// Days since 1970-01-01 to a civil date (proleptic Gregorian), after H. Hinnant.
Civil civil(std::int64_t epoch_ns) {
  std::int64_t secs = epoch_ns / 1'000'000'000;
  std::int64_t nanos = epoch_ns % 1'000'000'000;
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --secs;
  }
  std::int64_t days = secs / 86400;
  std::int64_t sod = secs % 86400;
  if (sod < 0) {
    sod += 86400;
    --days;
  }
  std::int64_t z = days + 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {m <= 2 ? y + 1 : y, m, d, unsigned(sod / 3600), unsigned(sod / 60 % 60), unsigned(sod % 60), nanos};
}

std::string pad(std::int64_t v, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(v));
  return buf;
}
}  // namespace

std::string format_instant(std::int64_t epoch_ns, std::string_view p) {
  Civil c = civil(epoch_ns);
  std::string out;
  std::size_t i = 0;
  while (i < p.size()) {
    char ch = p[i];
    if (ch == '\'') {
      std::size_t j = p.find('\'', i + 1);
      if (j == std::string_view::npos) throw std::invalid_argument("ofPattern: unterminated quote in pattern");
      out.append(p.substr(i + 1, j - i - 1));
      i = j + 1;
      continue;
    }
    if (ch == '[' || ch == ']') {  // optional sections always print here: the offset is known
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < p.size() && p[j] == ch) ++j;
    std::size_t n = j - i;
    switch (ch) {
      case 'y':
        out += n == 2 ? pad(c.year % 100, 2) : pad(c.year, int(n));
        break;
      case 'M': out += pad(c.month, int(n)); break;
      case 'd': out += pad(c.day, int(n)); break;
      case 'H': out += pad(c.hour, int(n)); break;
      case 'm': out += pad(c.minute, int(n)); break;
      case 's': out += pad(c.second, int(n)); break;
      case 'S': {
        if (n > 9) throw std::invalid_argument("ofPattern: at most 9 fraction digits");
        std::string f = pad(c.nanos, 9);
        out += f.substr(0, n);
        break;
      }
      case 'X': out += "Z"; break;  // instants are UTC: a zero offset prints as Z
      default:
        if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'))
          throw std::invalid_argument(std::string("ofPattern: unsupported pattern letter '") + ch + "'");
        out.append(p.substr(i, n));
    }
    i = j;
  }
  return out;
}

std::string iso_instant(std::int64_t epoch_ns) {
  std::string s = format_instant(epoch_ns, "yyyy-MM-dd'T'HH:mm:ss.SSSSSSSSS");
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s + "Z";
}

}  // namespace quilta::engine
