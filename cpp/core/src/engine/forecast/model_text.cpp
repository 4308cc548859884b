#include "quilta/engine/forecast/model_text.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <ctime>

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

bool is_hex_run(const std::string& text, std::size_t from, std::size_t to) {
  if (from >= to) return false;
  for (std::size_t i = from; i < to; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(text[i])) || std::isupper(static_cast<unsigned char>(text[i])))
      return false;
  return true;
}

// Whether `name` is a temporary name that `temporary_beside` gives for the file name `target`:
// the name (whole, or cut so that the temporary name is as long as a name may be), ".tmp-",
// the writer's process id and its counter, both in lowercase hex.
bool is_temporary_of(const std::string& name, const std::string& target) {
  const std::size_t at = name.rfind(".tmp-");
  if (at == std::string::npos || at == 0) return false;
  const std::size_t dash = name.find('-', at + 5);
  if (dash == std::string::npos || !is_hex_run(name, at + 5, dash) || !is_hex_run(name, dash + 1, name.size()))
    return false;
  if (target.compare(0, at, name, 0, at) != 0 || at > target.size()) return false;
  return at == target.size() || name.size() == kMaxNameBytes;
}

// Temporaries without a lock (where the file system gives none) older than this are a killed
// writer's: a day is longer than any save.
constexpr std::time_t kLeftoverAge = 24 * 3600;

// Removes the temporaries that earlier saves of `target` left beside it when they were killed.
// A writer holds an flock lock of its temporary from its creation to its rename, which the
// kernel drops however the writer ends and which every process sharing the folder sees
// (another container, another host where the file system forwards locks): a temporary whose
// lock this call gets is a killed writer's, one whose lock is held is a save under way and
// stays. Where the file system gives no lock, a temporary is removed once it is a day old.
void remove_killed_temporaries(const std::filesystem::path& target) {
  const std::filesystem::path folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  const std::string own = target.filename().string();
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;  // (the save itself says why it cannot write there)
  const int dfd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (!is_temporary_of(name, own)) continue;
    const int fd = ::openat(dfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat held {};
    bool gone = false;
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode)) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        gone = true;
      } else if (errno != EWOULDBLOCK && errno != EINTR) {
        gone = std::time(nullptr) - held.st_mtime > kLeftoverAge;  // (no lock given here)
      }
    }
    struct stat named {};
    if (gone && ::fstatat(dfd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino)
      ::unlinkat(dfd, name.c_str(), 0);
    ::close(fd);
  }
  ::closedir(dir);
}

// The file a save of `path` writes: where `path` is a symbolic link, the file it names (links
// followed one by one, as the kernel does), so that the link stays and names the new file.
std::filesystem::path written_through(const std::string& path) {
  std::filesystem::path at(path);
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    std::string link(PATH_MAX, '\0');
    const ssize_t n = ::readlink(at.c_str(), link.data(), link.size());
    if (n < 0) {
      const int err = errno;
      throw std::invalid_argument("saveOnlinePredictor: cannot read the link '" + at.string() + "': " + os_reason(err));
    }
    link.resize(static_cast<std::size_t>(n));
    const std::filesystem::path named(link);
    at = named.is_absolute() ? named : at.parent_path() / named;
  }
  throw std::invalid_argument("saveOnlinePredictor: cannot write '" + path + "': " + os_reason(ELOOP));
}

}  // namespace

void save_model_file(const OnlinePredictor& m, const std::string& path) {
  const std::string text = serialize_model(m);
  if (std::filesystem::path(path).filename().empty())
    throw std::invalid_argument("saveOnlinePredictor: '" + path + "' names no file");
  const std::filesystem::path target = written_through(path);
  if (target.filename().empty()) throw std::invalid_argument("saveOnlinePredictor: '" + path + "' names no file");
  remove_killed_temporaries(target);
  // The new file keeps the mode of the file it replaces (a model kept private stays so); a new
  // file takes the process's umask.
  struct stat before {};
  const bool replaces = ::stat(target.c_str(), &before) == 0 && S_ISREG(before.st_mode);
  std::filesystem::path tmp;
  int fd = -1, lock = -1;
  for (int tries = 0; tries < 100 && fd < 0; ++tries) {
    tmp = temporary_beside(target);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      const int err = errno;
      if (err == EEXIST) continue;
      throw std::invalid_argument("saveOnlinePredictor: cannot write '" + path + "': " + os_reason(err));
    }
    // Locked for as long as the temporary lives, through a descriptor of its own that stays open
    // across the rename (the one written through is closed before, to learn of a failed write).
    // Without a lock (none given here, or a file this process cannot read) it goes by its age.
    lock = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
    if (lock < 0) {
      if (errno != ENOENT) break;
      ::close(fd);  // a clean-up of another save took the new file for a killed one and removed it
      fd = -1;
      continue;
    }
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      ::close(lock);  // a clean-up of another save locked the new file first, and removes it
      ::close(fd);
      lock = fd = -1;
      continue;
    }
    struct stat mine {}, named {};
    if (::fstat(lock, &mine) != 0 || ::lstat(tmp.c_str(), &named) != 0 || mine.st_dev != named.st_dev ||
        mine.st_ino != named.st_ino) {
      ::close(lock);  // removed meanwhile by such a clean-up
      ::close(fd);
      lock = fd = -1;
    }
  }
  if (fd < 0) throw std::invalid_argument("saveOnlinePredictor: cannot write '" + path + "': no temporary name free");
  const auto release = [&] {
    if (lock >= 0) ::close(lock);
    lock = -1;
  };
  const auto fail = [&](int err, const char* what) {
    ::close(fd);
    ::unlink(tmp.c_str());
    release();
    throw std::invalid_argument(std::string("saveOnlinePredictor: ") + what + " '" + path + "' failed: " + os_reason(err));
  };
  if (replaces && ::fchmod(fd, before.st_mode & 07777) != 0 && errno != EPERM) fail(errno, "writing");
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
    release();
    throw std::invalid_argument("saveOnlinePredictor: writing '" + path + "' failed: " + os_reason(err));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    release();
    throw std::invalid_argument("saveOnlinePredictor: cannot move the model file into '" + path + "': " + os_reason(err));
  }
  release();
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
