// Model files under writers that cannot see each other's locks, and saves killed before each of
// their file system changes.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "quilta/engine/forecast/holt_winters.hpp"
#include "quilta/engine/forecast/model_text.hpp"
#include "quilta/engine/forecast/online_predictor.hpp"

using namespace quilta::engine::forecast;

namespace {

// Set, every lock this program asks for is granted, as where each host of a share keeps its
// locks to itself: writers cannot tell each other's saves from killed ones.
std::atomic<bool> locks_all_free{false};
// Set, each write takes at most a few hundred bytes and lets other threads run, as writes to a
// user-space or network file system go in pieces: a file being written stays unfinished a while.
std::atomic<bool> writes_cut{false};
// In a child, the file system changes left before it ends as a killed process (-1: never).
int changes_left = -1;
constexpr int kKilledStatus = 57;

// Two saves stopped at chosen points, in turn: the first just before its rename (at its fsync),
// the second in the middle of writing its file (at its second write).
thread_local int role = 0;  // 1: the first save, 2: the second
std::mutex turn_mutex;
std::condition_variable turn_changed;
int turn = 0;
int second_writes = 0;

bool wait_for_turn(int t) {
  std::unique_lock<std::mutex> lock(turn_mutex);
  return turn_changed.wait_for(lock, std::chrono::minutes(2), [&] { return turn >= t; });
}
void give_turn(int t) {
  {
    std::lock_guard<std::mutex> lock(turn_mutex);
    turn = t;
  }
  turn_changed.notify_all();
}

void before_change() {
  if (changes_left >= 0 && changes_left-- == 0) ::_exit(kKilledStatus);
}

template <class F>
F next_of(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int flock(int fd, int operation) {
  if (locks_all_free) return 0;
  static const auto next = next_of<int (*)(int, int)>("flock");
  return next(fd, operation);
}
extern "C" ssize_t write(int fd, const void* data, size_t n) {
  static const auto next = next_of<ssize_t (*)(int, const void*, size_t)>("write");
  if (role == 2 && ++second_writes == 2) {
    give_turn(2);
    wait_for_turn(3);
  }
  if (!writes_cut) return next(fd, data, n);
  std::this_thread::yield();
  return next(fd, data, std::min<size_t>(n, 384));
}
extern "C" int symlink(const char* to, const char* at) {
  before_change();
  static const auto next = next_of<int (*)(const char*, const char*)>("symlink");
  return next(to, at);
}
extern "C" int rename(const char* from, const char* to) {
  before_change();
  static const auto next = next_of<int (*)(const char*, const char*)>("rename");
  return next(from, to);
}
extern "C" int unlink(const char* at) {
  before_change();
  static const auto next = next_of<int (*)(const char*)>("unlink");
  return next(at);
}
extern "C" int link(const char* from, const char* to) {
  before_change();
  static const auto next = next_of<int (*)(const char*, const char*)>("link");
  return next(from, to);
}
extern "C" int fchown(int fd, uid_t uid, gid_t gid) {
  before_change();
  static const auto next = next_of<int (*)(int, uid_t, gid_t)>("fchown");
  return next(fd, uid, gid);
}
extern "C" int fchmod(int fd, mode_t mode) {
  before_change();
  static const auto next = next_of<int (*)(int, mode_t)>("fchmod");
  return next(fd, mode);
}
extern "C" int fsync(int fd) {
  before_change();
  if (role == 1 && turn == 0) {
    give_turn(1);
    wait_for_turn(2);
  }
  static const auto next = next_of<int (*)(int)>("fsync");
  return next(fd);
}
extern "C" int open(const char* at, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
    before_change();
  }
  static const auto next = next_of<int (*)(const char*, int, ...)>("open");
  return next(at, flags, mode);
}
extern "C" int open64(const char* at, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
    before_change();
  }
  static const auto next = next_of<int (*)(const char*, int, ...)>("open64");
  return next(at, flags, mode);
}

namespace {

std::unique_ptr<OnlinePredictor> trained_model(std::size_t n, unsigned seed) {
  auto m = std::make_unique<OnlinePredictor>(
      std::make_unique<HWSAlgorithm>(HWSAlgorithmBuilder().setSamplesPerSeason(4).settings()));
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 0.1);
  for (std::size_t i = 0; i < n; ++i)
    m->updateModel(static_cast<std::int64_t>(i), 10 + std::sin(0.7 * static_cast<double>(i)) + noise(rng));
  return m;
}

struct Folder {
  std::filesystem::path dir;
  explicit Folder(const std::string& what)
      : dir(std::filesystem::temp_directory_path() / ("quilta_" + what + "_" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  ~Folder() { std::filesystem::remove_all(dir); }
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
  }
};

// The forecast a model file gives, or NaN where it does not load.
double forecast_in(const std::string& path, double at) {
  try {
    return read_model_file(path)->forecastAt(at);
  } catch (const std::invalid_argument&) {
    return std::nan("");
  }
}

// Whether `x` is one of the forecasts `of` (each a number: a file that does not load gives NaN).
bool one_of(const std::set<double>& of, double x) { return !std::isnan(x) && of.count(x) == 1; }

}  // namespace

// Writers that take each other's saves for killed ones clear each other's temporaries; a save
// that finds its own gone fails, naming why. None ever moves another's unfinished file onto the
// model: after every round of saves at once, and to every load meanwhile, the file is one whole
// model of those saved.
TEST(ModelFiles, WritersWhoseLocksCannotSeeEachOtherNeverTearTheFile) {
  struct Case {
    int writers;
    bool long_name;
  };
  for (const Case c : {Case{2, false}, Case{3, false}, Case{2, true}}) {
    Folder folder("model_files_lockless");
    const std::string name = std::string(c.long_name ? 240 : 1, 'm') + ".qtse";
    const std::string path = (folder.dir / name).string();
    std::vector<std::unique_ptr<OnlinePredictor>> models;
    std::set<double> expected;
    for (int w = 0; w < c.writers; ++w) {
      models.push_back(trained_model(w % 2 ? 4000 : 40, 7 + static_cast<unsigned>(w)));
      expected.insert(models.back()->forecastAt(4100.0));
    }
    save_model_file(*models[0], path);
    locks_all_free = writes_cut = true;
    std::atomic<int> failed{0}, torn{0}, loads{0}, unclear{0};
    std::atomic<bool> stop{false};
    std::thread reader([&] {
      while (!stop) {
        ++loads;
        if (!one_of(expected, forecast_in(path, 4100.0))) ++torn;
        // The writers go on between two loads (each of their pieces then meets a load) rather
        // than wait out the rest of this thread's time slice on a busy core.
        std::this_thread::yield();
      }
    });
    for (int round = 0; round < 100; ++round) {
      std::barrier start(c.writers);
      std::vector<std::thread> writers;
      for (int w = 0; w < c.writers; ++w)
        writers.emplace_back([&, w] {
          start.arrive_and_wait();
          try {
            save_model_file(*models[static_cast<std::size_t>(w)], path);
          } catch (const std::invalid_argument& e) {
            ++failed;
            if (std::string(e.what()).find(path) == std::string::npos) ++unclear;
          }
        });
      for (auto& t : writers) t.join();
      if (!one_of(expected, forecast_in(path, 4100.0))) ++torn;
    }
    stop = true;
    reader.join();
    locks_all_free = writes_cut = false;
    EXPECT_EQ(torn.load(), 0) << c.writers << " writers, " << serialize_model(*models[1]).size() << " bytes, " << loads.load() << " loads, " << failed.load() << " saves failed";
    EXPECT_EQ(unclear.load(), 0);
    EXPECT_EQ(folder.names(), std::set<std::string>{name});
  }
}

// The first of two saves reaches its rename while the second, which took the first one's
// temporary for a killed save's, is in the middle of writing its own: the first moves only the
// file it wrote, or fails, and the file at the path stays one whole model, then and after both.
TEST(ModelFiles, ASaveRenamesOnlyTheFileItWroteWhileAnotherWritesBesideIt) {
  struct Case {
    bool first_small, earlier, long_name;
  };
  const auto small = trained_model(40, 4), large = trained_model(4000, 5), before = trained_model(300, 6);
  const double at = 4100.0;
  const std::set<double> whole{small->forecastAt(at), large->forecastAt(at), before->forecastAt(at)};
  for (const Case c : {Case{true, true, false}, Case{false, true, false}, Case{true, false, false},
                       Case{false, false, true}, Case{true, true, true}}) {
    Folder folder("model_files_rename_own");
    const std::string name = std::string(c.long_name ? 250 : 1, 'm') + ".qtse";
    const std::string path = (folder.dir / name).string();
    if (c.earlier) save_model_file(*before, path);
    const OnlinePredictor& first = c.first_small ? *small : *large;
    const OnlinePredictor& second = c.first_small ? *large : *small;
    give_turn(0);
    second_writes = 0;
    locks_all_free = writes_cut = true;
    std::string failed_first, failed_second;
    std::thread one([&] {
      role = 1;
      try {
        save_model_file(first, path);
      } catch (const std::invalid_argument& e) {
        failed_first = e.what();
      }
    });
    ASSERT_TRUE(wait_for_turn(1));
    std::thread two([&] {
      role = 2;
      try {
        save_model_file(second, path);
      } catch (const std::invalid_argument& e) {
        failed_second = e.what();
      }
    });
    const bool second_writing = wait_for_turn(2);
    one.join();
    // The first save is done; the second is halfway through writing its file.
    const bool there = std::filesystem::exists(path);
    const double middle = forecast_in(path, at);
    give_turn(3);
    two.join();
    locks_all_free = writes_cut = false;
    ASSERT_TRUE(second_writing);
    if (c.earlier || there) {
      EXPECT_TRUE(one_of(whole, middle)) << "a torn file while the second save writes";
    }
    EXPECT_TRUE(one_of(whole, forecast_in(path, at))) << "a torn file after both saves";
    EXPECT_TRUE(failed_second.empty()) << failed_second;
    if (!failed_first.empty()) {
      EXPECT_NE(failed_first.find("removed by another save"), std::string::npos) << failed_first;
    }
    EXPECT_EQ(forecast_in(path, at), second.forecastAt(at));
    EXPECT_EQ(folder.names(), std::set<std::string>{name});
  }
}

// A save killed before any one of its file system changes (and a second one killed after it)
// leaves the earlier model or the new one whole at the path, and the next save leaves nothing
// beside it but what it found there of others: a slot a live save holds, other files' names.
TEST(ModelFiles, SavesKilledBeforeEachChangeLeaveAWholeFileAndNothingTheNextSaveLeaves) {
  struct Case {
    bool earlier;      // a model there before
    bool through_link; // the path a link to the file
    bool held_slot;    // slot 0 held by a live save of the earlier form
    bool killed_slot;  // slot 1 left by a killed save of the earlier form
  };
  const Case cases[] = {{false, false, false, false}, {true, false, false, false}, {true, true, false, true},
                        {true, false, true, true}, {false, true, true, false}};
  const auto old_model = trained_model(40, 1), new_model = trained_model(60, 2), last_model = trained_model(50, 3);
  const double at = 70.0;
  for (const Case& c : cases) {
    Folder folder("model_files_killed");
    const std::string name = "m.qtse";
    const std::filesystem::path home = c.through_link ? folder.dir / "in" : folder.dir;
    const std::string real = (home / name).string();
    std::string path = real;
    std::set<std::string> top{"other.qtse.tmp.0", "m.qtse.tmp.x"}, beside{name};
    for (const auto& o : top) std::ofstream(folder.dir / o) << "user's";
    if (c.through_link) {
      std::filesystem::create_directory(home);
      std::filesystem::create_symlink(std::filesystem::path("in") / name, folder.dir / "link.qtse");
      path = (folder.dir / "link.qtse").string();
      top.insert({"in", "link.qtse"});
    }
    if (c.earlier) save_model_file(*old_model, path);
    int held = -1;
    if (c.held_slot) {
      held = ::open((home / (name + ".tmp.0")).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      ASSERT_GE(held, 0);
      ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
      beside.insert(name + ".tmp.0");
    }
    const auto killed_slot = [&] {
      if (c.killed_slot) std::ofstream(home / (name + ".tmp.1")) << "half";
    };
    killed_slot();
    const auto left = [&] {
      std::set<std::string> out = folder.names();
      if (c.through_link)
        for (const auto& e : std::filesystem::directory_iterator(home)) out.insert("in/" + e.path().filename().string());
      return out;
    };
    std::set<std::string> expected = top;
    for (const auto& b : beside) expected.insert(c.through_link ? "in/" + b : b);
    const auto killed_at = [&](int n) {
      const pid_t child = ::fork();
      if (child == 0) {
        changes_left = n;
        try {
          save_model_file(*new_model, path);
        } catch (...) {
          ::_exit(3);
        }
        ::_exit(0);
      }
      int status = 0;
      ::waitpid(child, &status, 0);
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    int changes = 0;
    for (;; ++changes) {
      const int first = killed_at(changes);
      ASSERT_TRUE(first == kKilledStatus || first == 0) << changes << ": " << first;
      const double got = forecast_in(path, at);
      if (c.earlier || first == 0) {
        EXPECT_TRUE(got == old_model->forecastAt(at) || got == new_model->forecastAt(at)) << changes;
      }
      // A second save killed after the first, at another of its changes.
      const int second = killed_at((changes * 5 + 2) % 9);
      ASSERT_TRUE(second == kKilledStatus || second == 0) << changes;
      save_model_file(*last_model, path);
      EXPECT_EQ(forecast_in(path, at), last_model->forecastAt(at)) << changes;
      EXPECT_EQ(left(), expected) << "killed before change " << changes;
      if (c.earlier) save_model_file(*old_model, path);
      else std::filesystem::remove(real);
      killed_slot();
      if (first == 0) break;
    }
    EXPECT_GE(changes, 3);  // (every change of a save is seen here)
    if (held >= 0) ::close(held);
  }
}
