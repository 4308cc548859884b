/*
 * Fills NaN gaps in a row-major matrix, column by column, by interpolating over the known entries
 * of the same column. interpolate_columns checks the input, copies a column into a buffer,
 * collects its known entries in a Known, hands both to the filler for the chosen curve and writes
 * the result back. Gaps before the first known row stay NaN for every curve. After the last known
 * row the linear filler repeats the last value, the spline and Akima fillers leave NaN, and the
 * barycentric one extrapolates.
 */
#include "quilta/impute/interpolate.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace quilta::impute {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One column: the positions of its known entries (in row order) and their abscissas and values.
struct Known {
  std::vector<std::size_t> rows;
  // Stays empty for Curve::Linear, which works from rows alone.
  std::vector<double> x;
  std::vector<double> y;
};

// Straight lines between known neighbours over row positions, with numpy.interp's arithmetic
// (and its retry from the right end when the left form gives NaN); the last known value after it.
void fill_linear(std::vector<double>& col, const Known& k) {
  const std::size_t n = col.size();
  for (std::size_t a = 0; a + 1 < k.rows.size(); ++a) {
    const std::size_t r0 = k.rows[a], r1 = k.rows[a + 1];
    if (r1 == r0 + 1) continue;
    const double x0 = static_cast<double>(r0), x1 = static_cast<double>(r1);
    const double y0 = k.y[a], y1 = k.y[a + 1];
    const double slope = (y1 - y0) / (x1 - x0);
    for (std::size_t r = r0 + 1; r < r1; ++r) {
      const double xv = static_cast<double>(r);
      // With 1 in row 2 and 7 in row 5 the slope is 2, so rows 3 and 4 get 3 and 5.
      double v = slope * (xv - x0) + y0;
      if (std::isnan(v)) {
        v = slope * (xv - x1) + y1;
        if (std::isnan(v) && y0 == y1) v = y0;
      }
      col[r] = v;
    }
  }
  // back() needs at least one known entry, which the caller ensures by skipping columns without
  // any.
  for (std::size_t r = k.rows.back() + 1; r < n; ++r) col[r] = k.y.back();
}

// ---- B-splines ------------------------------------------------------------------------------

// Interval l with t[l] <= x < t[l+1], k <= l < nt (the right end belongs to the last interval).
std::size_t find_interval(const std::vector<double>& t, std::size_t k, double xv) {
  // nt is the number of basis functions, and so of coefficients, that the knots support.
  const std::size_t nt = t.size() - k - 1;
  const auto first = t.begin() + static_cast<std::ptrdiff_t>(k + 1);
  const auto last = t.begin() + static_cast<std::ptrdiff_t>(nt);
  if (first >= last) return k;
  // Searching only the inner knots keeps the result within k..nt-1, even at the right end. For k =
  // 1 and knots 0, 0, 1, 2, 2, the point 0.5 gives 1, and both 1 and 2 give 2.
  return static_cast<std::size_t>(std::upper_bound(first, last, xv) - t.begin()) - 1;
}

// The k + 1 B-splines of degree k that do not vanish at xv on interval l (de Boor-Cox).
void basis(const std::vector<double>& t, std::size_t k, double xv, std::size_t l, double* h) {
  // Room for degree 5, the highest order interpolate_columns lets through; h must hold k + 1
  // values.
  double hh[6];
  h[0] = 1.0;
  for (std::size_t j = 1; j <= k; ++j) {
    // Each pass raises the degree by one: hh keeps the j values of the lower degree while h is
    // rebuilt with j + 1.
    std::copy(h, h + j, hh);
    h[0] = 0.0;
    for (std::size_t n = 1; n <= j; ++n) {
      const double xb = t[l + n];
      const double xa = t[l + n - j];
      // Repeated knots give a span of zero width, whose share is taken as 0 instead of dividing by
      // it.
      if (xb == xa) {
        h[n] = 0.0;
        continue;
      }
      const double w = hh[n - 1] / (xb - xa);
      // Each lower-degree value is split between two neighbours, so the values keep adding up to
      // 1. For degree 1 on the interval from 0 to 1, the point 0.25 gives 0.75 and 0.25.
      h[n - 1] += w * (xb - xv);
      h[n] = w * (xv - xa);
    }
  }
}

// Knots of the not-a-knot interpolating spline (Greville-type midpoints for even degrees).
std::vector<double> not_a_knot(const std::vector<double>& x, std::size_t k) {
  std::vector<double> inner;
  // For odd degrees the inner knots are the data points without the first and last k2. A cubic
  // over 0, 1, ..., 6 keeps 2, 3, 4, which makes 4 + 3 + 4 = 11 knots for 7 points.
  if (k % 2 == 1) {
    const std::size_t k2 = (k + 1) / 2;
    for (std::size_t i = k2; i + k2 < x.size(); ++i) inner.push_back(x[i]);
  } else {
    // For degree 2 over 0, 1, 2, 3, 4 the inner knots are 1.5 and 2.5, which makes 3 + 2 + 3 = 8
    // knots for 5 points.
    const std::size_t k2 = k / 2;
    for (std::size_t i = k2; i + k2 < x.size() - 1; ++i) inner.push_back((x[i + 1] + x[i]) / 2);
  }
  std::vector<double> t(k + 1, x.front());
  t.insert(t.end(), inner.begin(), inner.end());
  t.insert(t.end(), k + 1, x.back());
  return t;
}

// Solves the banded system A c = b in place by Gaussian elimination with partial pivoting.
// `ab` holds A column-major in band storage with kl sub- and ku super-diagonals plus kl rows of
// fill-in: A(i, j) at ab[(kv + i - j) + j * ldab], kv = kl + ku, ldab = 2 kl + ku + 1.
void solve_banded(std::vector<double>& ab, std::size_t n, std::size_t kl, std::size_t ku,
                  std::vector<double>& b) {
  const std::size_t kv = kl + ku, ldab = 2 * kl + ku + 1;
  auto A = [&](std::size_t i, std::size_t j) -> double& { return ab[(kv + i - j) + j * ldab]; };
  std::vector<std::size_t> piv(n);
  // The last column that fill-in has reached so far. A row swap can carry entries up to kl columns
  // further right, which is what the extra kl rows of storage are for.
  std::size_t ju = 0;
  for (std::size_t j = 0; j < n; ++j) {
    const std::size_t km = std::min(kl, n - 1 - j);
    std::size_t p = 0;
    double best = std::fabs(A(j, j));
    for (std::size_t r = 1; r <= km; ++r) {
      if (std::fabs(A(j + r, j)) > best) {
        best = std::fabs(A(j + r, j));
        p = r;
      }
    }
    piv[j] = j + p;
    // The pivot is the largest entry left in its column, so a zero here means that nothing in the
    // column can be eliminated with.
    if (A(j + p, j) == 0.0) throw std::invalid_argument("Colocation matrix is singular.");
    ju = std::max(ju, std::min(j + ku + p, n - 1));
    if (p != 0) {
      for (std::size_t c = j; c <= ju; ++c) std::swap(A(j, c), A(j + p, c));
    }
    if (km > 0) {
      const double inv = 1.0 / A(j, j);
      // The multipliers take the place of the entries they eliminate, and the forward pass over b
      // reads them back later.
      for (std::size_t r = 1; r <= km; ++r) A(j + r, j) *= inv;
      for (std::size_t c = j + 1; c <= ju; ++c) {
        const double u = A(j, c);
        if (u == 0.0) continue;
        for (std::size_t r = 1; r <= km; ++r) A(j + r, c) -= A(j + r, j) * u;
      }
    }
  }
  for (std::size_t j = 0; j + 1 < n; ++j) {
    const std::size_t lm = std::min(kl, n - 1 - j);
    // Swaps and eliminations must be replayed alternately, in the order of the factorization,
    // because later swaps do not move the multipliers stored earlier.
    if (piv[j] != j) std::swap(b[j], b[piv[j]]);
    const double bj = b[j];
    if (bj == 0.0) continue;
    for (std::size_t r = 1; r <= lm; ++r) b[j + r] -= A(j + r, j) * bj;
  }
  for (std::size_t jj = n; jj-- > 0;) {
    if (b[jj] == 0.0) continue;
    b[jj] /= A(jj, jj);
    const double tmp = b[jj];
    // The upper band is kv wide here, not ku, because the row swaps have widened it.
    const std::size_t lo = jj >= kv ? jj - kv : 0;
    for (std::size_t i = jj; i-- > lo;) b[i] -= tmp * A(i, jj);
  }
}

void fill_spline(std::vector<double>& col, const std::vector<double>& xs, const Known& k, int order) {
  const std::size_t deg = static_cast<std::size_t>(order);
  const std::size_t m = k.x.size();
  // A curve of degree deg is fixed by no fewer than deg + 1 points, so this depends on the known
  // entries of the column and not on the row count.
  if (m < deg + 1) {
    throw std::invalid_argument("x and y arrays must have at least " + std::to_string(deg + 1) +
                                " entries");
  }
  std::vector<double> t;
  std::vector<double> c;
  if (deg == 1) {
    // At degree 1 the coefficients are the known values themselves, so doubling the end knots is
    // enough and no system has to be solved.
    t.reserve(m + 2);
    t.push_back(k.x.front());
    t.insert(t.end(), k.x.begin(), k.x.end());
    t.push_back(k.x.back());
    c = k.y;
  } else {
    t = not_a_knot(k.x, deg);
    // Each known point gives one equation, and the knots give t.size() - deg - 1 unknowns, so only
    // this size makes the system square.
    if (t.size() != m + deg + 1) {
      throw std::invalid_argument("x and y arrays must have at least " + std::to_string(deg + 1) +
                                  " entries");
    }
    const std::size_t kl = deg, ku = deg, ldab = 2 * kl + ku + 1;
    std::vector<double> ab(ldab * m, 0.0);
    double h[6];
    for (std::size_t j = 0; j < m; ++j) {
      const std::size_t l = find_interval(t, deg, k.x[j]);
      basis(t, deg, k.x[j], l, h);
      for (std::size_t a = 0; a <= deg; ++a) {
        // Only columns l - deg to l are nonzero in row j, which is why a band of deg on either
        // side of the diagonal is enough.
        const std::size_t col_idx = l - deg + a;
        ab[(kl + ku + j - col_idx) + col_idx * ldab] = h[a];
      }
    }
    c = k.y;
    solve_banded(ab, m, kl, ku, c);
  }
  const double lo = k.x.front(), hi = k.x.back();
  double h[6];
  for (std::size_t r = k.rows.front() + 1; r < col.size(); ++r) {
    // Known entries keep their exact value; evaluating the spline there could change them by
    // rounding.
    if (!std::isnan(col[r])) continue;
    const double xv = xs[r];
    if (xv > hi || xv < lo) {
      col[r] = kNaN;
      continue;
    }
    const std::size_t l = find_interval(t, deg, xv);
    basis(t, deg, xv, l, h);
    double v = 0.0;
    // Of all the terms only deg + 1 are nonzero at xv, the ones basis has just computed.
    for (std::size_t a = 0; a <= deg; ++a) v += c[l - deg + a] * h[a];
    col[r] = v;
  }
}

// ---- Akima ----------------------------------------------------------------------------------

void fill_akima(std::vector<double>& col, const std::vector<double>& xs, const Known& k) {
  const std::size_t n = k.x.size();
  if (n < 2) throw std::invalid_argument("`x` must contain at least 2 elements.");
  std::vector<double> dx(n - 1), slope_t(n);
  for (std::size_t i = 0; i + 1 < n; ++i) dx[i] = k.x[i + 1] - k.x[i];
  // Two points leave a single slope, too few for the end extension below, so the curve is a
  // straight line.
  if (n == 2) {
    const double mk = (k.y[1] - k.y[0]) / dx[0];
    slope_t[0] = slope_t[1] = mk;
  } else {
    // The n - 1 segment slopes sit at m[2] to m[n], with two made-up slopes on either side, so
    // that each point i has the four neighbours m[i] to m[i + 3].
    std::vector<double> m(n + 3);
    for (std::size_t i = 0; i + 1 < n; ++i) m[i + 2] = (k.y[i + 1] - k.y[i]) / dx[i];
    // The inner made-up slope must be set first, since the outer one is built from it. Slopes 1
    // and 2 at the left end extend to 0 and then -1.
    m[1] = 2. * m[2] - m[3];
    m[0] = 2. * m[1] - m[2];
    m[n + 1] = 2. * m[n] - m[n - 1];
    m[n + 2] = 2. * m[n + 1] - m[n];
    std::vector<double> f1(n), f2(n), f12(n);
    double mmax = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < n; ++i) {
      f1[i] = std::fabs(m[i + 3] - m[i + 2]);
      f2[i] = std::fabs(m[i + 1] - m[i]);
      f12[i] = f1[i] + f2[i];
      mmax = std::max(mmax, f12[i]);
    }
    for (std::size_t i = 0; i < n; ++i) {
      slope_t[i] = .5 * (m[i + 3] + m[i]);
      // The slope leans to the side where slopes change less: neighbours 1, 1, 3, 4 give f2 = 0
      // and a slope of 1. When both changes are tiny next to the largest one, the quotient would
      // be mostly rounding noise, so the mean of the outer slopes stays.
      if (f12[i] > 1.e-9 * mmax) slope_t[i] = m[i + 1] + ((f2[i] / f12[i]) * (m[i + 2] - m[i + 1]));
    }
  }
  // Cubic Hermite coefficients per interval, highest power first.
  std::vector<double> c0(n - 1), c1(n - 1), c2(n - 1), c3(n - 1);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const double s = (k.y[i + 1] - k.y[i]) / dx[i];
    // The coefficients make the cubic meet the value and the slope at both ends. Over a unit
    // interval from 0 to 1 with flat ends, tt is -2 and the curve is 3s^2 - 2s^3.
    const double tt = (slope_t[i] + slope_t[i + 1] - 2 * s) / dx[i];
    c0[i] = tt / dx[i];
    c1[i] = (s - slope_t[i]) / dx[i] - tt;
    c2[i] = slope_t[i];
    c3[i] = k.y[i];
  }
  const double lo = k.x.front(), hi = k.x.back();
  // The interval is kept from row to row; as the abscissas increase, the search moves forward
  // without starting over. It stops at n - 2, so the right end belongs to the last interval.
  std::size_t iv = 0;
  for (std::size_t r = k.rows.front() + 1; r < col.size(); ++r) {
    if (!std::isnan(col[r])) continue;
    const double xv = xs[r];
    if (!(lo <= xv && xv <= hi)) {
      col[r] = kNaN;
      continue;
    }
    while (iv + 2 < n && xv >= k.x[iv + 1]) ++iv;
    while (iv > 0 && xv < k.x[iv]) --iv;
    const double s = xv - k.x[iv];
    double v = 0.0, z = 1.0;
    v += c3[iv] * z;
    z *= s;
    v += c2[iv] * z;
    z *= s;
    v += c1[iv] * z;
    z *= s;
    v += c0[iv] * z;
    col[r] = v;
  }
}

// ---- barycentric ----------------------------------------------------------------------------

void fill_barycentric(std::vector<double>& col, const std::vector<double>& xs, const Known& k) {
  const std::size_t n = k.x.size();
  std::vector<double> w(n, 1.0);
  if (n > 1) {
    // Scaling the differences by the width of the known range helps to keep long products away
    // from overflow and underflow. Every weight carries the same factor, so it cancels in num /
    // den.
    const double inv_cap = 4.0 / (k.x.back() - k.x.front());
    for (std::size_t i = 0; i < n; ++i) {
      double prod = 1.0;
      for (std::size_t j = 0; j < n; ++j) {
        if (j != i) prod *= inv_cap * (k.x[i] - k.x[j]);
      }
      if (prod == 0.0) throw std::invalid_argument("Interpolation points xi must be distinct.");
      w[i] = 1.0 / prod;
    }
  }
  // There is no range check, so rows after the last known one are extrapolated. With a single
  // known point the weights cancel and its value is repeated.
  for (std::size_t r = k.rows.front() + 1; r < col.size(); ++r) {
    if (!std::isnan(col[r])) continue;
    const double xv = xs[r];
    double num = 0.0, den = 0.0;
    bool exact = false;
    for (std::size_t j = 0; j < n; ++j) {
      const double d = xv - k.x[j];
      // The formula divides by d, so a point that coincides with a known one takes its value
      // directly.
      if (d == 0.0) {
        col[r] = k.y[j];
        exact = true;
        break;
      }
      const double cj = w[j] / d;
      num += cj * k.y[j];
      den += cj;
    }
    if (!exact) col[r] = num / den;
  }
}

}  // namespace

void interpolate_columns(std::span<const double> x, std::span<double> values, std::size_t cols,
                         Curve curve, int order) {
  if (cols == 0) {
    if (!values.empty()) throw std::invalid_argument("values given for a matrix without columns");
    return;
  }
  if (values.size() % cols != 0) {
    throw std::invalid_argument("values do not fill a matrix of " + std::to_string(cols) + " columns");
  }
  const std::size_t rows = values.size() / cols;
  // The linear curve uses row positions, so x is neither checked nor read by it and may be empty.
  if (curve != Curve::Linear) {
    if (x.size() != rows) {
      throw std::invalid_argument("abscissas for " + std::to_string(x.size()) + " rows of a matrix of " +
                                  std::to_string(rows) + " rows");
    }
    for (std::size_t i = 1; i < rows; ++i) {
      // Written as a negation so that a NaN abscissa is refused as well.
      if (!(x[i] > x[i - 1])) throw std::invalid_argument("abscissas must be strictly increasing");
    }
  }
  if (curve == Curve::Spline && (order < 1 || order > 5)) {
    throw std::invalid_argument("spline order " + std::to_string(order) + " outside 1..5");
  }
  std::vector<double> xs(x.begin(), x.end());
  std::vector<double> col(rows);
  // Reused for all columns, so clearing it below keeps the memory already allocated.
  Known k;
  for (std::size_t j = 0; j < cols; ++j) {
    k.rows.clear();
    k.x.clear();
    k.y.clear();
    for (std::size_t r = 0; r < rows; ++r) {
      col[r] = values[r * cols + j];
      if (!std::isnan(col[r])) {
        // Columns are finished one at a time, so when this throws the earlier ones have already
        // been filled in values.
        if (!std::isfinite(col[r])) throw std::invalid_argument("known values must be finite");
        k.rows.push_back(r);
        if (curve != Curve::Linear) k.x.push_back(xs[r]);
        k.y.push_back(col[r]);
      }
    }
    // With nothing known or nothing missing the column stays as it is. The fillers rely on this
    // when they read the first and last known entry.
    if (k.rows.empty() || k.rows.size() == rows) continue;
    switch (curve) {
      case Curve::Linear:
        fill_linear(col, k);
        break;
      case Curve::Spline:
        fill_spline(col, xs, k, order);
        break;
      case Curve::Akima:
        fill_akima(col, xs, k);
        break;
      case Curve::Barycentric:
        fill_barycentric(col, xs, k);
        break;
    }
    // Nothing before the first known row has changed, so copying back starts there.
    for (std::size_t r = k.rows.front(); r < rows; ++r) values[r * cols + j] = col[r];
  }
}

}  // namespace quilta::impute
