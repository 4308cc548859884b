/*
 * Compares sample sets with a Gaussian kernel and finds the nearest entry in a time array. rbf_mmd
 * averages the kernel within each set once, then across each X and Y pair, and joins the averages
 * into one distance per gamma and pair. Both rounds go through run_tasks, whose tasks write
 * separate slices of shared buffers and so need no lock. The look-ups use binary search when the
 * times ascend and a full scan otherwise, with the same rule for ties.
 */
#include "quilta/search/mmd.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <thread>

namespace quilta::search {

namespace {

constexpr std::size_t kBlock = 64;  // rows per block of the cross terms

inline double sq_dist(const double* a, const double* b, std::size_t width) {
  double s = 0.0;
  for (std::size_t k = 0; k < width; ++k) {
    const double d = a[k] - b[k];
    s += d * d;
  }
  return s;
}

// Mean of k(a, b) over a in A, b in B for every gamma, added into out[g]. Each squared distance
// is computed once and serves all gammas.
void kernel_means(const SampleSet& A, const SampleSet& B, std::size_t width, std::span<const double> gammas,
                  double* out) {
  const std::size_t G = gammas.size();
  std::vector<double> sums(G, 0.0);
  // Walking both sets in blocks reuses the same few rows of B for a whole block of A before moving
  // on, which spares memory traffic on large sets.
  for (std::size_t i0 = 0; i0 < A.rows; i0 += kBlock) {
    const std::size_t i1 = std::min(A.rows, i0 + kBlock);
    for (std::size_t j0 = 0; j0 < B.rows; j0 += kBlock) {
      const std::size_t j1 = std::min(B.rows, j0 + kBlock);
      for (std::size_t i = i0; i < i1; ++i) {
        const double* a = A.data + i * width;
        for (std::size_t j = j0; j < j1; ++j) {
          const double d2 = sq_dist(a, B.data + j * width, width);
          for (std::size_t g = 0; g < G; ++g) sums[g] += std::exp(-gammas[g] * d2);
        }
      }
    }
  }
  // The count is formed in double, so a large product of rows cannot wrap an integer. When A and B
  // are the same set, the pairs of a row with itself are counted too.
  const double n = static_cast<double>(A.rows) * static_cast<double>(B.rows);
  for (std::size_t g = 0; g < G; ++g) out[g] = sums[g] / n;
}

// Runs task(k) for k = 0 ... n-1 on up to `threads` threads.
template <typename F>
void run_tasks(std::size_t n, std::size_t threads, F&& task) {
  if (threads <= 1 || n <= 1) {
    for (std::size_t k = 0; k < n; ++k) task(k);
    return;
  }
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    // fetch_add hands each index to exactly one thread, and a thread that finishes early simply
    // takes the next one, so sets of unequal size balance out.
    for (std::size_t k = next.fetch_add(1); k < n; k = next.fetch_add(1)) task(k);
  };
  std::vector<std::thread> pool;
  const std::size_t t = std::min(threads, n);
  // The calling thread works as well, so one thread fewer is started: 8 threads for 3 tasks start
  // 2.
  pool.reserve(t - 1);
  for (std::size_t i = 1; i < t; ++i) pool.emplace_back(worker);
  worker();
  for (auto& th : pool) th.join();
}

}  // namespace

MmdResult rbf_mmd(std::span<const SampleSet> X, std::span<const SampleSet> Y, std::size_t width,
                  std::span<const double> gammas, bool squared, std::int64_t n_jobs) {
  if (width == 0) throw std::invalid_argument("rbf_mmd: sample sets need at least one column");
  for (const auto& s : X)
    if (s.rows == 0) throw std::invalid_argument("rbf_mmd: every sample set needs at least one row");
  for (const auto& s : Y)
    if (s.rows == 0) throw std::invalid_argument("rbf_mmd: every sample set needs at least one row");
  for (double g : gammas)
    if (!std::isfinite(g) || g < 0.0) throw std::invalid_argument("rbf_mmd: gammas must be finite and >= 0");

  const std::size_t G = gammas.size(), nx = X.size(), ny = Y.size();
  std::size_t cores = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  // Zero or a negative n_jobs means all cores; a larger request is capped at the core count, which
  // is taken as 1 when the system reports 0.
  const std::size_t threads = n_jobs <= 0 ? cores : std::min<std::size_t>(cores, static_cast<std::size_t>(n_jobs));

  // Within-set means: once per set, [set][g].
  std::vector<double> xs(nx * G), ys(ny * G), cross(nx * ny * G);
  run_tasks(nx + ny, threads, [&](std::size_t k) {
    if (k < nx)
      kernel_means(X[k], X[k], width, gammas, &xs[k * G]);
    else
      kernel_means(Y[k - nx], Y[k - nx], width, gammas, &ys[(k - nx) * G]);
  });
  // k counts pairs row by row: with ny = 3, k = 5 is X[1] against Y[2]. With an empty Y there are
  // no tasks, so the division by ny is never reached.
  run_tasks(nx * ny, threads, [&](std::size_t k) {
    kernel_means(X[k / ny], Y[k % ny], width, gammas, &cross[k * G]);
  });

  MmdResult r;
  // The work buffers keep gamma last so that a task fills one contiguous run; the result puts
  // gamma first, then the X set, then the Y set.
  r.mmd.resize(G * nx * ny);
  r.x_self.resize(G * nx);
  for (std::size_t g = 0; g < G; ++g) {
    for (std::size_t i = 0; i < nx; ++i) {
      r.x_self[g * nx + i] = xs[i * G + g];
      for (std::size_t j = 0; j < ny; ++j) {
        double v = xs[i * G + g] + ys[j * G + g] - 2.0 * cross[(i * ny + j) * G + g];
        // Rounding can push the value for nearly equal sets just below zero, which would make the
        // square root NaN. A NaN itself passes through std::max in this argument order.
        v = std::max(v, 0.0);
        r.mmd[(g * nx + i) * ny + j] = squared ? v : std::sqrt(v);
      }
    }
  }
  return r;
}

bool is_ascending(std::span<const double> t) {
  // The negated <= also rejects a NaN in either neighbour. A single value has no neighbour, so its
  // NaN is tested separately; an empty array counts as ascending.
  for (std::size_t i = 1; i < t.size(); ++i)
    if (!(t[i - 1] <= t[i])) return false;
  if (t.size() == 1 && std::isnan(t[0])) return false;
  return true;
}

std::int64_t nearest_position(std::span<const double> t, double x, bool ascending) {
  if (t.empty()) throw std::invalid_argument("nearest_position: empty time array");
  if (!ascending) {
    std::size_t best = 0;
    double best_d = std::abs(t[0] - x);
    for (std::size_t i = 1; i < t.size(); ++i) {
      const double d = std::abs(t[i] - x);
      // The strict < keeps the lowest position among equally near values.
      if (d < best_d) {
        best_d = d;
        best = i;
      }
    }
    return static_cast<std::int64_t>(best);
  }
  // First position with t >= x; the nearest value is there or just before it. Equal values
  // before a position are found by lower_bound of that value, which is the lowest position.
  const auto first = t.begin();
  const auto p = std::lower_bound(first, t.end(), x);
  if (p == first) return 0;
  const double left = *(p - 1);
  // A tie goes to the left value, and then to its first copy: in {1, 2, 2, 5} with x = 3.5 both
  // sides are 1.5 away and the answer is 1.
  if (p != t.end() && std::abs(*p - x) < std::abs(left - x)) return p - first;
  return std::lower_bound(first, p, left) - first;
}

std::vector<std::int64_t> nearest_positions(std::span<const double> t, std::span<const double> xs) {
  const bool asc = is_ascending(t);
  std::vector<std::int64_t> out(xs.size());
  for (std::size_t k = 0; k < xs.size(); ++k) out[k] = nearest_position(t, xs[k], asc);
  return out;
}

}  // namespace quilta::search
