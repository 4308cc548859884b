// Bindings of the sparse precision solvers (Newton l1 solver, l0 sparsity-projection solver).
// Diagnostic lines collected by a kernel are written to sys.stdout after it returns, also when
// it fails; NumericalFailure becomes a FloatingPointError and SingularMatrix a
// numpy.linalg.LinAlgError.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <exception>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common.hpp"
#include "quilta/anomaly/newton_precision.hpp"
#include "quilta/anomaly/sparsity_projection.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using quilta::anomaly::RowMat;
using quilta::bind::IdxVec;
using quilta::bind::Mat;
using quilta::bind::to_numpy;
using quilta::bind::Vec;

namespace {

using ConstMap = Eigen::Map<const RowMat>;

// Wraps the NumPy buffer as a read-only Eigen matrix without copying it, so the map is valid only
// while the array lives. No stride is passed, hence the entries must lie contiguously in RowMat's
// storage order. The casts are needed because braces refuse the narrowing from an unsigned shape
// to Eigen's signed Index.
ConstMap view(const Mat& a) {
  return {a.data(), static_cast<Eigen::Index>(a.shape(0)), static_cast<Eigen::Index>(a.shape(1))};
}

// Copies the entries into a new vector and gives that to to_numpy, so the returned array does not
// depend on the life of m. It creates a Python object and therefore needs the GIL; the bindings
// below call it after their release scope has closed. A 2 x 3 matrix becomes six values with shape
// (2, 3).
nb::ndarray<nb::numpy, double> to_array(const RowMat& m) {
  std::vector<double> v(m.data(), m.data() + m.size());
  return to_numpy(std::move(v), {static_cast<std::size_t>(m.rows()),
                                 static_cast<std::size_t>(m.cols())});
}

nb::ndarray<nb::numpy, std::int64_t> to_index_array(std::vector<std::int64_t>&& v) {
  // The size is read before the move, because a moved-from vector need not keep its length.
  const std::size_t n = v.size();
  return to_numpy(std::move(v), {n});
}

// Runs `kernel` without the GIL, then prints the lines it collected and rethrows its error.
template <typename F>
auto run_printing(F&& kernel) {
  // Lives outside the release scope, so lines added before a throw are still there to print
  // afterwards.
  std::vector<std::string> lines;
  std::exception_ptr error;
  using R = decltype(kernel(lines));
  // Stays empty when the kernel throws, and spares R from needing a default constructor.
  std::optional<R> result;
  {
    // Within this scope the kernel must not touch Python objects; it reports through `lines`
    // instead. The closing brace takes the GIL back, which nb::print below requires.
    nb::gil_scoped_release release;
    try {
      result.emplace(kernel(lines));
    } catch (...) {
      // Catching here lets the lines be printed before the error travels on; the exception_ptr
      // keeps its original type for the translators registered in init_anomaly.
      error = std::current_exception();
    }
  }
  for (const auto& line : lines) nb::print(line.c_str());
  // Must come before the dereference below, since `result` holds a value only when no error was
  // caught.
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}

// Fills the settings from positional arguments. Six of the seven are doubles, so two swapped
// arguments would still compile; keep the order at both callers in step with this signature. The
// homotopy binding passes its eps_weak in the eps_outer position.
quilta::anomaly::OrthantSettings settings_of(double eta, double gamma, double alpha_min,
                                             double eps_outer, double eps_cg, long outer_maxiter,
                                             double reg) {
  quilta::anomaly::OrthantSettings s;
  s.eta = eta;
  s.gamma = gamma;
  s.alpha_min = alpha_min;
  s.eps_outer = eps_outer;
  s.eps_cg = eps_cg;
  s.outer_maxiter = outer_maxiter;
  s.reg = reg;
  return s;
}

}  // namespace

void init_anomaly(nb::module_& m) {
  namespace qa = quilta::anomaly;
  // Creates the Python exception type and registers the translation from the C++ one, so `except
  // FloatingPointError` also catches it.
  nb::exception<qa::NumericalFailure>(m, "NumericalFailure", PyExc_FloatingPointError);
  // numpy.linalg is imported while the module initialises, because the base class must exist
  // before the derived exception type can be created.
  nb::object linalg_error = nb::module_::import_("numpy.linalg").attr("LinAlgError");
  nb::exception<qa::SingularMatrix>(m, "SingularMatrixError", linalg_error);

  // noconvert throughout: the Python layer converts once with numpy.ascontiguousarray(float64).
  m.def(
      "quic_objective",
      [](const Mat& emp_cov, const Mat& precision, std::optional<Mat> chol, double lam) {
        // The kernel takes a pointer to a RowMat, which a map cannot supply, so a given factor is
        // copied into an owned matrix. None leaves the optional empty and reaches the kernel as
        // nullptr.
        std::optional<RowMat> L;
        if (chol) L = RowMat(view(*chol));
        // Declared after L and so destroyed before it: the GIL is held again by the time nanobind
        // turns the returned double into a Python float.
        nb::gil_scoped_release release;
        return qa::quic_objective(view(emp_cov), view(precision), L ? &*L : nullptr, lam);
      },
      "emp_cov"_a.noconvert(), "precision"_a.noconvert(), "L"_a.noconvert().none(),
      "regularize_param"_a, "tr(S P) - log det P + lambda * |P|_1.");

  m.def(
      "soft_threshold",
      [](const Vec& z, double r) {
        // Sized to the input up front, because the kernel writes into the buffer it is given and
        // returns nothing used here.
        std::vector<double> out(z.shape(0));
        {
          nb::gil_scoped_release release;
          qa::soft_threshold(std::span<const double>(z.data(), z.shape(0)), r, out);
        }
        const std::size_t n = out.size();
        return to_numpy(std::move(out), {n});
      },
      "z"_a.noconvert(), "r"_a, "sign(z) * max(|z| - r, 0), entry by entry.");

  m.def(
      "newton_direction",
      [](const Mat& X, const Mat& W, const Mat& S, long sweeps, double lam, double inner_tol) {
        // Declared outside the release scope so that it outlives it; to_array then runs with the
        // GIL held.
        RowMat D;
        {
          nb::gil_scoped_release release;
          D = qa::newton_direction(view(X), view(W), view(S), sweeps, lam, inner_tol);
        }
        return to_array(D);
      },
      "X"_a.noconvert(), "W"_a.noconvert(), "emp_cov"_a.noconvert(), "max_newton_iter"_a,
      "regularize_param"_a, "inner_tolerance"_a,
      "Newton direction by coordinate descent over the free set.");

  m.def(
      "armijo_step",
      [](const Mat& S, const Mat& X, const Mat& W, const Mat& D, double cost, double lam,
         double beta, double sigma) {
        // The kernel may report lines, so it goes through run_printing rather than a bare release.
        // On failure the lines are printed and the exception leaves from here, so the tuple below
        // is never built.
        const qa::ArmijoStep step = run_printing([&](std::vector<std::string>& lines) {
          return qa::armijo_step(view(S), view(X), view(W), view(D), cost, lam, beta, sigma,
                                 lines);
        });
        return nb::make_tuple(to_array(step.X), to_array(step.W), to_array(step.L), step.cost);
      },
      "emp_cov"_a.noconvert(), "X"_a.noconvert(), "W"_a.noconvert(), "D"_a.noconvert(),
      "current_cost"_a, "regularize_param"_a, "beta"_a, "sigma"_a,
      "(new_X, new_W, L, new_cost) of the backtracking step along D.");

  m.def(
      "graph_quic",
      [](const Mat& S, std::optional<Mat> cov_init, double lam, double beta, double sigma,
         double tol, double inner_tol, long max_iter, long max_newton_iter, bool verbose) {
        // As with L in quic_objective, a given start is copied into an owned matrix and None
        // becomes nullptr, which leaves the choice of start to the kernel.
        std::optional<RowMat> init;
        if (cov_init) init = RowMat(view(*cov_init));
        qa::QuicResult r = run_printing([&](std::vector<std::string>& lines) {
          return qa::graph_quic(view(S), init ? &*init : nullptr, lam, beta, sigma, tol,
                                inner_tol, max_iter, max_newton_iter, verbose, lines);
        });
        // The costs go straight into the tuple through nanobind's own conversion and not through
        // to_numpy, so they do not arrive as an array made here.
        return nb::make_tuple(to_array(r.precision), to_array(r.covariance), r.costs,
                              r.iteration);
      },
      "emp_cov"_a.noconvert(), "cov_init"_a.noconvert().none(), "regularize_param"_a, "beta"_a,
      "sigma"_a, "tol"_a, "inner_tol"_a, "max_iter"_a, "max_newton_iter"_a, "verbose"_a,
      "(precision, covariance, costs, iteration) of the Newton l1 solve.");

  m.def(
      "l0_objective",
      [](const Mat& S, const Mat& X, double reg) {
        nb::gil_scoped_release release;
        return qa::l0_objective(view(S), view(X), reg);
      },
      "emp_cov"_a.noconvert(), "X"_a.noconvert(), "reg"_a,
      "tr(S X) - log det X + 0.5 * reg * |X|_F^2 (+inf when det X <= 0).");

  m.def(
      "l0_objective_gradient",
      [](const Mat& S, const Mat& X, double reg) {
        qa::ObjectiveGradient g;
        {
          nb::gil_scoped_release release;
          g = qa::l0_objective_gradient(view(S), view(X), reg);
        }
        // Both matrices are inputs of the cg binding: a caller stepping by hand passes them on as
        // `grad` and `invX`.
        return nb::make_tuple(to_array(g.grad), to_array(g.inv_x));
      },
      "emp_cov"_a.noconvert(), "X"_a.noconvert(), "reg"_a,
      "(grad, invX): the gradient and the symmetrised inverse of X.");

  m.def(
      "l0_projection",
      [](const Mat& X, double sparsity) {
        qa::Projection p;
        {
          nb::gil_scoped_release release;
          p = qa::l0_projection(view(X), sparsity);
        }
        // The support leaves as int64 indices, the element type that cg reads, so it can be passed
        // there without conversion. The matrix is copied, while the index vector is moved.
        return nb::make_tuple(to_array(p.A), to_index_array(std::move(p.support)));
      },
      "X"_a.noconvert(), "sparsity"_a,
      "(A, support): the diagonal and the largest off-diagonal entries of X.");

  m.def(
      "cg",
      [](const IdxVec& support, const Mat& inv_x, const Mat& grad, double reg, long K,
         double eps_r) {
        qa::CgDirection d;
        {
          nb::gil_scoped_release release;
          // Wraps the index array without copying. The support argument has to be int64 already,
          // as noconvert refuses other integer types.
          d = qa::cg(std::span<const std::int64_t>(support.data(), support.shape(0)), view(inv_x),
                     view(grad), reg, K, eps_r);
        }
        // D and q belong together: line_search takes the direction and its predicted change as
        // separate arguments, so a caller must pass on the pair from one call.
        return nb::make_tuple(to_array(d.D), d.q);
      },
      "support"_a.noconvert(), "invX"_a.noconvert(), "grad"_a.noconvert(), "reg"_a, "K"_a,
      "eps_r"_a, "(D, q): conjugate-gradient direction on the support and its predicted change.");

  m.def(
      "line_search",
      [](const Mat& S, const Mat& X, const Mat& D, double q, double f, double sparsity,
         double reg, double eta, double alpha_min, double gamma) {
        qa::LineSearchResult r;
        {
          nb::gil_scoped_release release;
          r = qa::line_search(view(S), view(X), view(D), q, f, sparsity, reg, eta, alpha_min,
                              gamma);
        }
        // Besides the new point and its objective, the accepted support is returned, so the next
        // cg call can use it without another l0_projection.
        return nb::make_tuple(to_array(r.X), r.f, r.alpha, to_index_array(std::move(r.support)));
      },
      "emp_cov"_a.noconvert(), "X"_a.noconvert(), "D"_a.noconvert(), "q"_a, "f"_a,
      "sparsity"_a, "reg"_a, "eta"_a, "alpha_min"_a, "gamma"_a,
      "(Xnew, fnew, alpha, support) of the projected backtracking search.");

  m.def(
      "orthant_method",
      [](const Mat& X0, const Mat& S, double sparsity, double eta, double gamma,
         double alpha_min, double eps_outer, double eps_cg, long outer_maxiter, double reg) {
        // Built before run_printing and captured by reference, which holds because run_printing
        // finishes the kernel before it returns.
        const auto s = settings_of(eta, gamma, alpha_min, eps_outer, eps_cg, outer_maxiter, reg);
        auto r = run_printing([&](std::vector<std::string>& lines) {
          return qa::orthant_method(view(X0), view(S), sparsity, s, lines);
        });
        return nb::make_tuple(to_array(r.first), r.second);
      },
      "X0"_a.noconvert(), "emp_cov"_a.noconvert(), "sparsity"_a, "eta"_a, "gamma"_a,
      "alpha_min"_a, "eps_outer"_a, "eps_cg"_a, "outer_maxiter"_a, "reg"_a,
      "(X, f) of one l0-constrained solve from X0.");

  m.def(
      "homotopy",
      [](const Mat& S, const Vec& levels, double eps_weak, double eps_strong, double eta,
         double gamma, double alpha_min, double eps_cg, long outer_maxiter, double reg) {
        // eps_weak fills the eps_outer field and is also passed to the kernel separately, next to
        // eps_strong. A change to how the tolerances are handed over has to keep both places
        // consistent.
        const auto s = settings_of(eta, gamma, alpha_min, eps_weak, eps_cg, outer_maxiter, reg);
        auto r = run_printing([&](std::vector<std::string>& lines) {
          // The levels are passed in the order given; nothing is sorted or filtered here.
          return qa::homotopy(view(S), std::span<const double>(levels.data(), levels.shape(0)),
                              eps_weak, eps_strong, s, lines);
        });
        return nb::make_tuple(to_array(r.first), r.second);
      },
      "S"_a.noconvert(), "levels"_a.noconvert(), "eps_weak"_a, "eps_strong"_a, "eta"_a,
      "gamma"_a, "alpha_min"_a, "eps_cg"_a, "outer_maxiter"_a, "reg"_a,
      "(X, f) of the continuation over the given budget levels, started from the identity.");
}
