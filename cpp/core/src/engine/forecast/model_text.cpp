#include "quilta/engine/forecast/model_text.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <ctime>

#include "quilta/engine/state_text.hpp"
#include "quilta/stats/random.hpp"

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
// Symbolic links followed in one path, at most (as the kernel does).
constexpr int kMaxLinks = 40;

std::string os_reason(int err) { return std::strerror(err); }

// What a file of `mode` is, in the words of the errors that refuse what is no regular file.
const char* kind_of(mode_t mode) {
  return S_ISDIR(mode)    ? "a directory"
         : S_ISFIFO(mode) ? "a FIFO"
         : S_ISCHR(mode)  ? "a character device"
         : S_ISBLK(mode)  ? "a block device"
         : S_ISSOCK(mode) ? "a socket"
                          : "no regular file";
}

std::string joined(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string parent_of(const std::string& at) {
  // `at` holds no link (each was replaced by what it names) and no "." or "..", except ".."
  // components at the start of a relative path.
  if (at.empty()) return "..";
  if (at == "/") return "/";
  const std::size_t cut = at.rfind('/');
  const std::string last = cut == std::string::npos ? at : at.substr(cut + 1);
  if (last == "..") return at + "/..";
  if (cut == std::string::npos) return "";
  return cut == 0 ? "/" : at.substr(0, cut);
}

std::vector<std::string> components_of(const std::string& path) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (from <= path.size()) {
    const std::size_t to = std::min(path.find('/', from), path.size());
    if (to > from) out.push_back(path.substr(from, to - from));
    from = to + 1;
  }
  return out;
}

std::string read_link(const std::string& at, const std::string& path) {
  std::string link(PATH_MAX, '\0');
  const ssize_t n = ::readlink(at.c_str(), link.data(), link.size());
  if (n < 0) {
    const int err = errno;
    throw std::invalid_argument("saveOnlinePredictor: cannot read the link '" + at + "' on the way to '" + path +
                                "': " + os_reason(err));
  }
  link.resize(static_cast<std::size_t>(n));
  return link;
}

// The kernel's rule for links in shared folders (fs.protected_symlinks): a link that lies in a
// sticky world-writable folder (such as the system's temporary folder, where anyone may plant
// one) is followed only by its owner, or where its owner owns the folder too. A path resolved
// here by hand passes none of the kernel's checks, so each link followed is held to that rule,
// whatever the system's setting.
void check_followable(const std::string& link, const struct stat& named, const std::string& folder,
                      const std::string& path) {
  struct stat holder {};
  if (::stat(folder.empty() ? "." : folder.c_str(), &holder) != 0) return;  // (then the save's own calls fail)
  const bool shared = (holder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
  if (!shared || named.st_uid == ::geteuid() || named.st_uid == holder.st_uid) return;
  throw std::invalid_argument("saveOnlinePredictor: will not write '" + path + "' through the link '" + link +
                              "': it belongs to another user (uid " + std::to_string(named.st_uid) +
                              ") in the sticky world-writable folder '" + (folder.empty() ? "." : folder) +
                              "', where the system refuses such links (fs.protected_symlinks); save to the file "
                              "it names, or remove the link");
}

// The file a save of `path` writes: `path` with every symbolic link along it replaced by what it
// names, one by one as the kernel follows them (each held to the rule above), so that a link at
// the path stays and names the new file. From the first name that does not exist (or cannot be
// looked at) on, the path is kept as given: the save's own calls then report why.
std::string written_through(const std::string& path) {
  std::vector<std::string> left = components_of(path);
  std::reverse(left.begin(), left.end());
  std::string at = !path.empty() && path[0] == '/' ? "/" : "";
  int links = 0;
  while (!left.empty()) {
    const std::string name = left.back();
    left.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      at = parent_of(at);
      continue;
    }
    const std::string next = joined(at, name);
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) {
      at = next;
      while (!left.empty()) {
        at = joined(at, left.back());
        left.pop_back();
      }
      break;
    }
    if (!S_ISLNK(st.st_mode)) {
      at = next;
      continue;
    }
    if (++links > kMaxLinks)
      throw std::invalid_argument("saveOnlinePredictor: cannot write '" + path + "': " + os_reason(ELOOP));
    check_followable(next, st, at, path);
    const std::string link = read_link(next, path);
    auto parts = components_of(link);
    left.insert(left.end(), parts.rbegin(), parts.rend());
    if (!link.empty() && link[0] == '/') at = "/";
  }
  return at.empty() ? "." : at;
}

// A save writes the model to a temporary of a name no other writer takes, `<name>.tmp.<pid>.<24
// random hex digits>` (the name cut where the suffix would make it too long for the file system),
// created exclusively, and renames only that file onto its target, only while that name still
// names the file it created. So two writers on a share whose locks each host keeps to itself
// (NFS mounted with local locks, sshfs, SMB), which cannot tell each other's saves from killed
// ones, never move each other's unfinished files: at worst one fails, and the file at rest is
// always one whole model.
//
// So that a killed save's temporary is found without reading the folder, each save publishes it
// under one of a few slot names beside the target, `<name>.tmp.<k>` for k = 0, 1, ...: a
// symbolic link naming the temporary, made before the temporary and removed after its rename.
// The writer holds an flock lock of its temporary from its creation to its rename, which the
// kernel drops however the writer ends: a temporary whose lock another save gets is a killed
// writer's and goes (by its own name, which no one else can take), one whose lock is held stays.
// A slot naming no temporary is a finished or a killed save's and goes too. A slot is only ever
// removed once moved under a name of the remover's own and seen there to be the one looked at.
// Slots of the earlier form (the temporary itself under the slot name, locked the same way) are
// cleared as they were. Temporaries of the older form (`.tmp-<pid>-<n>`, with no lock) are left:
// a writer of that version may be saving beside this one.
constexpr int kSlots = 1024;     // saves of one file at once, at most
constexpr int kProbedSlots = 8;  // slots every save looks at for killed writers' temporaries
// Temporaries without a lock (where the file system gives none) older than this are a killed
// writer's: a day is longer than any save. A fresh one without a lock always stays.
constexpr std::time_t kLeftoverAge = 24 * 3600;
constexpr std::size_t kTokenDigits = 24;

std::string cut(const std::string& name, std::size_t room) { return name.size() > room ? name.substr(0, room) : name; }

bool all_hex(const std::string& s, std::size_t from, std::size_t n) {
  if (from + n > s.size() || n == 0) return false;
  for (std::size_t i = from; i < from + n; ++i)
    if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) return false;
  return true;
}

std::string random_token() {
  unsigned char bytes[kTokenDigits / 2];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, GRND_NONBLOCK);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof bytes) {  // (no entropy yet, early at boot: the clock, the process and a count)
    static std::atomic<std::uint64_t> count{0};
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t state = static_cast<std::uint64_t>(now.tv_sec) * 1000000007u + static_cast<std::uint64_t>(now.tv_nsec) +
                          (static_cast<std::uint64_t>(::getpid()) << 40) + count.fetch_add(1) * 0x9e3779b97f4a7c15ull;
    for (std::size_t i = 0; i < sizeof bytes; i += 8) {
      const std::uint64_t r = stats::splitmix64(state);
      for (std::size_t j = 0; j < 8 && i + j < sizeof bytes; ++j) bytes[i + j] = static_cast<unsigned char>(r >> (8 * j));
    }
  }
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The names beside one target.
struct Beside {
  std::string folder, name;

  explicit Beside(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    if (slash == std::string::npos) {
      name = target;
    } else {
      folder = slash == 0 ? "/" : target.substr(0, slash);
      name = target.substr(slash + 1);
    }
  }
  std::string at(const std::string& file) const { return joined(folder, file); }
  // Whether the folder is there: a file system that looks a name up again once it made it (FUSE)
  // reports a name another save removed at once as missing, the folder being there.
  bool folder_there() const {
    struct stat st {};
    return ::stat(folder.empty() ? "." : folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  std::string slot(int k) const {
    return cut(name, kMaxNameBytes - std::strlen(".tmp.") - 4) + ".tmp." + std::to_string(k);  // (one cut for all)
  }
  // The temporary's name, with room left for its aside (".x").
  std::string temporary(const std::string& pid, const std::string& token) const {
    const std::string suffix = ".tmp." + pid + "." + token;
    return cut(name, kMaxNameBytes - 2 - suffix.size()) + suffix;
  }
  // Whether `file` is a name `temporary` gives (what a slot may name; nothing else is removed).
  bool is_temporary(const std::string& file) const {
    if (file.size() < kTokenDigits + 8) return false;
    const std::size_t token = file.size() - kTokenDigits;
    if (!all_hex(file, token, kTokenDigits) || file[token - 1] != '.') return false;
    const std::size_t dot = file.rfind(".tmp.", token - 2);
    if (dot == std::string::npos || token - 1 - (dot + 5) > 16 || !all_hex(file, dot + 5, token - 1 - (dot + 5)))
      return false;
    return temporary(file.substr(dot + 5, token - 1 - (dot + 5)), file.substr(token)) == file;
  }
};

enum class Slot { absent, taken, cleared };

std::string link_text(const std::string& at) {
  char buf[kMaxNameBytes + 2];
  const ssize_t n = ::readlink(at.c_str(), buf, sizeof buf);
  return n < 0 || static_cast<std::size_t>(n) > kMaxNameBytes ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

// Whether the lock of the open temporary `fd` shows its writer gone: the lock is free, or (where
// the file system gives no lock) the file is older than any save.
bool writer_gone(int fd, const struct stat& held) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno == EWOULDBLOCK || errno == EINTR) return false;
  return std::time(nullptr) - held.st_mtime > kLeftoverAge;
}

// Removes the slot `slot` where it still is the entry looked at: moved first under `aside` (a
// name of this writer's own, which no other process takes), removed there if it is that entry,
// else (another save took the slot meanwhile) put back where the name is still free.
bool remove_slot(const std::string& slot, const std::string& aside, const std::string& named, const struct stat& seen) {
  if (::rename(slot.c_str(), aside.c_str()) != 0) return false;
  struct stat moved {};
  const bool same = ::lstat(aside.c_str(), &moved) == 0 &&
                    (S_ISLNK(seen.st_mode) ? S_ISLNK(moved.st_mode) && link_text(aside) == named
                                           : moved.st_dev == seen.st_dev && moved.st_ino == seen.st_ino);
  if (!same) {
    if (S_ISLNK(moved.st_mode)) {
      const std::string back = link_text(aside);
      if (!back.empty()) (void)::symlink(back.c_str(), slot.c_str());
    } else {
      (void)::link(aside.c_str(), slot.c_str());
    }
  }
  ::unlink(aside.c_str());
  return same;
}

// Looks at the slot `k` of `names` and clears it where it belongs to a save that is gone.
Slot clear_if_gone(const Beside& names, int k, const std::string& aside) {
  const std::string slot = names.at(names.slot(k));
  struct stat seen {};
  if (::lstat(slot.c_str(), &seen) != 0) return errno == ENOENT ? Slot::absent : Slot::taken;
  if (S_ISREG(seen.st_mode)) {  // the earlier form: the temporary itself under the slot name
    const int fd = ::open(slot.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT ? Slot::absent : Slot::taken;
    struct stat held {};
    const bool gone = ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_dev == seen.st_dev &&
                      held.st_ino == seen.st_ino && writer_gone(fd, held);
    const bool removed = gone && remove_slot(slot, aside, std::string(), held);
    ::close(fd);
    return removed ? Slot::cleared : Slot::taken;
  }
  if (!S_ISLNK(seen.st_mode)) return Slot::taken;  // (not a save's: left as it is)
  const std::string named = link_text(slot);
  if (!names.is_temporary(named)) return Slot::taken;
  const std::string tmp = names.at(named);
  struct stat there {};
  if (::lstat(tmp.c_str(), &there) == 0) {
    if (!S_ISREG(there.st_mode)) return Slot::taken;
    const int fd = ::open(tmp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
      struct stat held {};
      const bool gone = ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && writer_gone(fd, held);
      // A killed writer's temporary goes by its own name, while that name names the file locked.
      if (gone && ::lstat(tmp.c_str(), &there) == 0 && there.st_dev == held.st_dev && there.st_ino == held.st_ino)
        ::unlink(tmp.c_str());
      ::close(fd);
      if (!gone) return Slot::taken;
    } else if (errno != ENOENT) {
      return Slot::taken;
    }
  } else if (errno != ENOENT) {
    return Slot::taken;
  }
  // (A save whose slot goes before it made its temporary finds it gone and publishes again.)
  // What that writer may have left under its aside name (a slot it was clearing) goes too.
  struct stat left {};
  if (::lstat((tmp + ".x").c_str(), &left) == 0 && !S_ISDIR(left.st_mode)) ::unlink((tmp + ".x").c_str());
  remove_slot(slot, aside, named, seen);
  return Slot::cleared;
}

// A save's temporary and the slots that name it.
struct Temporary {
  const Beside& names;
  std::string file, path, aside;
  int fd = -1, lock = -1;
  std::vector<int> slots;  // the slots this save published (each may still name its temporary)

  explicit Temporary(const Beside& n) : names(n) {}
  ~Temporary() { discard(); }

  void name_anew() {
    char pid[24];
    std::snprintf(pid, sizeof pid, "%lx", static_cast<unsigned long>(::getpid()));
    file = names.temporary(pid, random_token());
    path = names.at(file);
    aside = path + ".x";
  }
  bool published_at(int k) const { return link_text(names.at(names.slot(k))) == file; }
  // A save's own slots go by their names, each once seen to name its temporary (a name no other
  // save puts in a slot). Between that look and the removal another save could only have cleared
  // it (it names a temporary now renamed) and a third published there; that one looks at its slot
  // again before its rename and publishes anew. (Moved aside first, as other saves' slots are, a
  // save killed in the move would leave a link that no one finds.)
  void unpublish() {
    for (int k : slots) {
      const std::string slot = names.at(names.slot(k));
      if (link_text(slot) == file) ::unlink(slot.c_str());
    }
    slots.clear();
  }
  void close_all() {
    if (fd >= 0) ::close(fd);
    if (lock >= 0) ::close(lock);
    fd = lock = -1;
  }
  // Whether the name still names the file this save created.
  bool still_mine() const {
    struct stat mine {}, named {};
    return lock >= 0 && ::fstat(lock, &mine) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
  }
  void discard() {
    if (still_mine()) ::unlink(path.c_str());
    unpublish();
    close_all();
  }
};

// Publishes `t` in the lowest slot free; the slots found taken are added to `taken`. Returns
// false where the file system makes no links (the temporary then goes unpublished).
bool publish(Temporary& t, std::vector<int>& taken, const std::string& path) {
  for (int k = 0; k < kSlots; ++k) {
    if (::symlink(t.file.c_str(), t.names.at(t.names.slot(k)).c_str()) == 0) {
      t.slots.push_back(k);
      return true;
    }
    const int err = errno;
    if (err == EEXIST) {
      if (std::find(taken.begin(), taken.end(), k) == taken.end()) taken.push_back(k);
      continue;
    }
    if (err == ENOENT && t.names.folder_there()) continue;  // (made, and at once cleared by another save)
    if (err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL) return false;
    throw std::invalid_argument("saveOnlinePredictor: cannot write '" + path + "': " + os_reason(err));
  }
  throw std::invalid_argument("saveOnlinePredictor: cannot write '" + path + "': no temporary name free (" +
                              std::to_string(kSlots) + " saves of this file under way)");
}

}  // namespace

void save_model_file(const OnlinePredictor& m, const std::string& path) {
  const std::string text = serialize_model(m);
  if (std::filesystem::path(path).filename().empty())
    throw std::invalid_argument("saveOnlinePredictor: '" + path + "' names no file");
  const std::string target = written_through(path);
  // A device, FIFO or socket at the path (or named by a link there) is refused before anything is
  // written: the rename would put the model file in its place (a save to /dev/null run as root
  // would leave the system a regular file there). A directory is left to the rename, which fails.
  struct stat before {};
  const bool there = ::stat(target.c_str(), &before) == 0;
  if (there && !S_ISREG(before.st_mode) && !S_ISDIR(before.st_mode))
    throw std::invalid_argument("saveOnlinePredictor: will not replace what is at '" + path + "': " +
                                (target == path ? "it is " : "it names '" + target + "', ") +
                                kind_of(before.st_mode) +
                                ", which a save would replace with a file; save to the path of a regular file "
                                "or to a new name");
  const Beside names(target);
  if (names.name.empty() || names.name == "." || names.name == "..")
    throw std::invalid_argument("saveOnlinePredictor: '" + path + "' names no file");
  const bool replaces = there && S_ISREG(before.st_mode);

  // The temporary: published, created and locked, and named by its slot once locked. A save that
  // finds its new file locked, or gone, took the place of a killed one in another save's eyes
  // (created, not yet locked): it starts again under a new name. One whose slot went before its
  // temporary was there publishes it again.
  Temporary t(names);
  std::vector<int> taken;
  bool linked = true;
  for (int tries = 0;; ++tries) {
    if (tries == 16)
      throw std::invalid_argument("saveOnlinePredictor: cannot write '" + path + "': another save removed each "
                                  "temporary this one made beside it, taking it for a killed one's (this folder's "
                                  "locks do not reach every process that saves to it): save again");
    if (t.fd < 0) t.name_anew();
    if (linked && (t.slots.empty() || !t.published_at(t.slots.back()))) linked = publish(t, taken, path);
    if (t.fd < 0) {
      t.fd = ::open(t.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (t.fd < 0) {
        const int err = errno;
        t.discard();
        if (err == EEXIST || (err == ENOENT && names.folder_there())) continue;  // (ENOENT: as for a slot)
        throw std::invalid_argument("saveOnlinePredictor: cannot write '" + path + "': " + os_reason(err));
      }
      // Locked through a descriptor of its own that stays open across the rename (the one written
      // through is closed before, to learn of a failed write). Without a lock (none given here)
      // the temporary goes by its age.
      t.lock = ::fcntl(t.fd, F_DUPFD_CLOEXEC, 0);
      if (t.lock < 0) {
        const int err = errno;
        ::unlink(t.path.c_str());
        t.discard();
        throw std::invalid_argument("saveOnlinePredictor: cannot write '" + path + "': " + os_reason(err));
      }
      if ((::flock(t.lock, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) || !t.still_mine()) {
        t.discard();
        continue;
      }
    }
    if (!linked || t.published_at(t.slots.back())) break;
  }
  // Killed writers' slots go: those found taken below this save's, and those above it up to the
  // first absent past the few every save looks at, so that they never pile up.
  for (int k : taken) clear_if_gone(names, k, t.aside);
  const int mine = t.slots.empty() ? -1 : t.slots.back();
  for (int j = mine + 1; j < kSlots; ++j)
    if (clear_if_gone(names, j, t.aside) == Slot::absent && j + 1 >= kProbedSlots) break;

  // A save whose temporary another save removed, taking it for a killed one's (where the folder's
  // locks do not reach every process that saves to it), fails saying so, whatever call found it.
  const auto removed = [&] {
    return std::invalid_argument(
        "saveOnlinePredictor: cannot save into '" + path + "': its temporary '" + t.path +
        "' was removed by another save, which took it for a killed one (this folder's locks do not reach every "
        "process that saves to it, as on a share whose hosts keep their locks to themselves); the file at '" +
        path + "' is whole, the earlier model or another save's: save again");
  };
  // (A file system that caches names, FUSE's and NFS's among them, may show the name still there
  // to this process: a call on the open file that finds no file behind it says so.)
  const auto fail = [&](int err, const std::string& what) {
    const bool gone = err == ENOENT || err == ESTALE || !t.still_mine();
    t.discard();
    if (gone) throw removed();
    throw std::invalid_argument("saveOnlinePredictor: " + what + " '" + path + "' failed: " + os_reason(err));
  };
  // The file replaced keeps its owner, group and mode (a model kept private stays so, and stays
  // its owner's), where this process may give them: root may, and an owner may give its own file
  // a group it belongs to. Where the owner cannot be kept, the new file keeps the mode a new file
  // takes (the umask), never a private mode that would shut the owner out of its own model; where
  // only the group cannot be kept, the new group gets no more than everyone else had.
  if (replaces) {
    struct stat made {};
    if (::fstat(t.fd, &made) != 0) fail(errno, "writing");
    bool owner = made.st_uid == before.st_uid, group = made.st_gid == before.st_gid;
    if (!(owner && group) && ::fchown(t.fd, before.st_uid, before.st_gid) == 0) owner = group = true;
    if (!group && ::fchown(t.fd, static_cast<uid_t>(-1), before.st_gid) == 0) group = true;
    mode_t mode = before.st_mode & 07777;
    if (!group) mode = (mode & ~static_cast<mode_t>(070)) | (mode & ((mode & 07) << 3));
    if (owner && ::fchmod(t.fd, mode) != 0 && errno != EPERM) fail(errno, "writing");
  }
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(t.fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno, "writing");
    }
    done += static_cast<std::size_t>(n);
  }
  // On disk before the rename: a crash leaves the old file or the whole new one.
  if (::fsync(t.fd) != 0 && errno != EINVAL && errno != EROFS) fail(errno, "writing");
  const int written = ::close(t.fd);
  t.fd = -1;
  if (written != 0) fail(errno, "writing");
  if (linked && !t.published_at(t.slots.back())) linked = publish(t, taken, path);
  if (!t.still_mine()) {
    t.discard();
    throw removed();
  }
  if (::rename(t.path.c_str(), target.c_str()) != 0) fail(errno, "moving the model file into");
  t.unpublish();
  t.close_all();
}

std::unique_ptr<OnlinePredictor> read_model_file(const std::string& path) {
  // A regular file alone is read, to the size its open descriptor has: a writer that renames a
  // new file into place meanwhile leaves this reader on the old file, whole. (Opened without
  // waiting, so that a FIFO at the path is refused rather than waited on.)
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int err = errno;
    throw std::invalid_argument("readOnlinePredictor: cannot read '" + path + "': " + os_reason(err));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    throw std::invalid_argument("readOnlinePredictor: cannot read '" + path + "': " + os_reason(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw std::invalid_argument("readOnlinePredictor: '" + path + "' is " + kind_of(st.st_mode) +
                                ", not a model file: pass the path of a file that OnlinePredictor.save wrote");
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) {
    ::close(fd);
    throw std::invalid_argument("readOnlinePredictor: '" + path + "' is too large (" + std::to_string(st.st_size) +
                                " bytes) for a model file");
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      throw std::invalid_argument("readOnlinePredictor: cannot read '" + path + "': " + os_reason(err));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(done);
  return deserialize_model(text);
}

}  // namespace quilta::engine::forecast
