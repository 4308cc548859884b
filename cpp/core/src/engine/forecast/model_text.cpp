#include "quilta/engine/forecast/model_text.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A save writes its temporary under one of a few slot names beside its target, `<name>.tmp.<k>`
// for k = 0, 1, 2, ... (the name cut where the suffix would make it too long for the file
// system), taking the lowest slot free. Its writer holds an flock lock of the temporary from
// its creation to its rename, which the kernel drops however the writer ends and which every
// process sharing the folder sees (another container, another host where the file system
// forwards locks): a slot whose lock a save gets is a killed writer's, and goes; one whose lock
// is held is a save under way and stays. The slots are found by their names, so that a save
// looks up a few names and never reads the folder, however many files it holds.
constexpr int kSlots = 1024;       // saves of one file at once, at most
constexpr int kProbedSlots = 8;    // slots every save looks at for killed writers' temporaries

std::filesystem::path slot_beside(const std::filesystem::path& target, int k) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ".tmp.%d", k);
  std::string name = target.filename().string();
  const std::size_t room = kMaxNameBytes - std::strlen(".tmp.") - 4;  // (the same cut for every slot)
  if (name.size() > room) name.resize(room);
  return target.parent_path() / (name + suffix);
}

// Slots without a lock (where the file system gives none) older than this are a killed
// writer's: a day is longer than any save. A fresh slot without a lock always stays.
constexpr std::time_t kLeftoverAge = 24 * 3600;

enum class Slot { absent, taken, cleared };

// Looks at the slot `at`, and removes it where it is a killed writer's temporary: under the
// lock this call holds, and only while the name still names the file locked. Temporaries of
// the names earlier versions wrote (`.tmp-<pid>-<n>`, with no lock) are not slots: a save
// leaves them, since one of those writers may be saving beside this one.
Slot clear_if_killed(const std::filesystem::path& at) {
  struct stat named {};
  if (::lstat(at.c_str(), &named) != 0) return errno == ENOENT ? Slot::absent : Slot::taken;
  if (!S_ISREG(named.st_mode)) return Slot::taken;  // (not a save's: left as it is)
  const int fd = ::open(at.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? Slot::absent : Slot::taken;
  struct stat held {};
  bool killed = false;
  if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode)) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      killed = true;
    } else if (errno != EWOULDBLOCK && errno != EINTR) {
      killed = std::time(nullptr) - held.st_mtime > kLeftoverAge;  // (no lock given here)
    }
  }
  Slot slot = Slot::taken;
  if (killed && ::lstat(at.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino &&
      ::unlink(at.c_str()) == 0)
    slot = Slot::cleared;
  ::close(fd);
  return slot;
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
  // The new file keeps the mode of the file it replaces (a model kept private stays so); a new
  // file takes the process's umask.
  struct stat before {};
  const bool replaces = ::stat(target.c_str(), &before) == 0 && S_ISREG(before.st_mode);
  std::filesystem::path tmp;
  int fd = -1, lock = -1, k = 0;
  for (int tries = 0; tries < 4 * kSlots && fd < 0 && k < kSlots; ++tries) {
    tmp = slot_beside(target, k);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      const int err = errno;
      if (err != EEXIST) throw std::invalid_argument("saveOnlinePredictor: cannot write '" + path + "': " + os_reason(err));
      if (clear_if_killed(tmp) == Slot::taken) ++k;  // (a slot gone or cleared is tried again)
      continue;
    }
    // Locked at once, through a descriptor of its own that stays open across the rename (the
    // one written through is closed before, to learn of a failed write). Without a lock (none
    // given here) the slot goes by its age.
    lock = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (lock < 0) break;
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      ::close(lock);  // another save locked the new file first, took it for a killed one and removes it
      ::close(fd);
      lock = fd = -1;
      continue;
    }
    struct stat mine {}, named {};
    if (::fstat(lock, &mine) != 0 || ::lstat(tmp.c_str(), &named) != 0 || mine.st_dev != named.st_dev ||
        mine.st_ino != named.st_ino) {
      ::close(lock);  // removed meanwhile by such a save
      ::close(fd);
      lock = fd = -1;
    }
  }
  // The slots above the one taken: killed writers' temporaries there go too, up to the first
  // slot absent past the few every save looks at, so that they never pile up.
  for (int j = k + 1; fd >= 0 && j < kSlots; ++j)
    if (clear_if_killed(slot_beside(target, j)) == Slot::absent && j + 1 >= kProbedSlots) break;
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
