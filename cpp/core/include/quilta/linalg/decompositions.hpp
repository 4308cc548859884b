// The singular value decompositions of double matrices that several parts of the core use,
// compiled once.
//
// BDCSVD (and the JacobiSVD it uses for small blocks) costs about a minute to instantiate, and
// each source that used one instantiated it again. Including this header after <Eigen/Dense>
// makes a source use the one explicit instantiation in decompositions_svd.cpp instead; the
// member templates (solve and the like) still instantiate where they are used.
#pragma once

#include <Eigen/Dense>

extern template class Eigen::BDCSVD<Eigen::MatrixXd>;
extern template class Eigen::JacobiSVD<Eigen::MatrixXd>;
