#include "quilta/engine/forecast/model_text.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include "quilta/engine/state_text.hpp"

namespace quilta::engine::forecast {

namespace {

constexpr const char* kKind = "forecast_model";
constexpr int kMajor = 1, kMinor = 0;
constexpr std::size_t kMaxNesting = 16;
constexpr std::size_t kMaxFileBytes = std::size_t{1} << 30;

void write_node(state::Writer& w, const ModelState& s, std::size_t depth) {
  if (depth > kMaxNesting) throw std::invalid_argument("serializeModel: model states nest too deeply");
  w.field("node").string(s.kind).integer(s.version).integer(static_cast<std::int64_t>(s.ints.size()))
      .integer(static_cast<std::int64_t>(s.reals.size())).integer(static_cast<std::int64_t>(s.children.size()));
  w.field("ints").ints(s.ints);
  w.field("reals").doubles(s.reals);
  for (const auto& c : s.children) write_node(w, c, depth + 1);
}

ModelState read_node(state::Reader& r, std::size_t depth) {
  if (depth > kMaxNesting) throw std::invalid_argument("deserializeModel: model states nest too deeply");
  ModelState s;
  r.field("node");
  s.kind = r.string();
  if (s.kind.size() > 64) throw std::invalid_argument("deserializeModel: state kind too long");
  const std::int64_t version = r.integer();
  if (version < 1 || version > 1000) throw std::invalid_argument("deserializeModel: bad state version");
  s.version = static_cast<int>(version);
  const auto ni = static_cast<std::size_t>(r.count(8));
  const auto nr = static_cast<std::size_t>(r.count(8));
  const auto nc = static_cast<std::size_t>(r.count(16));
  r.field("ints");
  s.ints = r.ints(ni);
  r.field("reals");
  s.reals = r.doubles(nr);
  s.children.reserve(nc);
  for (std::size_t i = 0; i < nc; ++i) s.children.push_back(read_node(r, depth + 1));
  return s;
}

}  // namespace

std::string write_model_text(const ModelState& s) {
  state::Writer w(kKind, kMajor, kMinor);
  write_node(w, s, 0);
  return w.finish();
}

ModelState read_model_text(std::string_view text) {
  state::Reader r(text, kKind, kMajor);
  ModelState s = read_node(r, 0);
  r.end();
  return s;
}

std::string serialize_model(const OnlinePredictor& m) { return write_model_text(m.save_checked()); }

std::unique_ptr<OnlinePredictor> deserialize_model(std::string_view text) {
  return OnlinePredictor::load(read_model_text(text));
}

namespace {

// Longest file name (one path component) the common file systems take.
constexpr std::size_t kMaxNameBytes = 255;

std::string os_reason(int err) { return std::strerror(err); }

// A temporary name beside `target`, unique to this call: the final name (cut where the suffix
// would make it too long for the file system) plus the writer's process id and a per-process
// counter, so threads and processes saving to one path never share a temporary file.
std::filesystem::path temporary_beside(const std::filesystem::path& target) {
  static std::atomic<std::uint64_t> counter{0};
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, ".tmp-%lx-%llx", static_cast<unsigned long>(::getpid()),
                static_cast<unsigned long long>(counter.fetch_add(1, std::memory_order_relaxed)));
  std::string name = target.filename().string();
  const std::size_t room = kMaxNameBytes - std::strlen(suffix);
  if (name.size() > room) name.resize(room);
  return target.parent_path() / (name + suffix);
}

}  // namespace

void save_model_file(const OnlinePredictor& m, const std::string& path) {
  const std::string text = serialize_model(m);
  const std::filesystem::path target(path);
  if (target.filename().empty()) throw std::invalid_argument("saveOnlinePredictor: '" + path + "' names no file");
  const std::filesystem::path tmp = temporary_beside(target);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int err = errno;
    throw std::invalid_argument("saveOnlinePredictor: cannot write '" + path + "': " + os_reason(err));
  }
  const auto fail = [&](int err, const char* what) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw std::invalid_argument(std::string("saveOnlinePredictor: ") + what + " '" + path + "' failed: " + os_reason(err));
  };
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno, "writing");
    }
    done += static_cast<std::size_t>(n);
  }
  // On disk before the rename: a crash leaves the old file or the whole new one.
  if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) fail(errno, "writing");
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    throw std::invalid_argument("saveOnlinePredictor: writing '" + path + "' failed: " + os_reason(err));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    throw std::invalid_argument("saveOnlinePredictor: cannot move the model file into '" + path + "': " + os_reason(err));
  }
}

std::unique_ptr<OnlinePredictor> read_model_file(const std::string& path) {
  // Read the open file to its end rather than to a size taken beforehand: a writer that renames
  // a new file into place meanwhile leaves this reader on the old file, whole.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    throw std::invalid_argument("readOnlinePredictor: cannot read '" + path + "': " + os_reason(err));
  }
  std::string text;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      throw std::invalid_argument("readOnlinePredictor: cannot read '" + path + "': " + os_reason(err));
    }
    if (n == 0) break;
    if (text.size() + static_cast<std::size_t>(n) > kMaxFileBytes) {
      ::close(fd);
      throw std::invalid_argument("readOnlinePredictor: '" + path + "' is too large");
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return deserialize_model(text);
}

}  // namespace quilta::engine::forecast
