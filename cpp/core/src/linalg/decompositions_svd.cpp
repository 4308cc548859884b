// The singular value decompositions declared in quilta/linalg/decompositions.hpp.
#include "quilta/linalg/decompositions.hpp"

template class Eigen::BDCSVD<Eigen::MatrixXd>;
template class Eigen::JacobiSVD<Eigen::MatrixXd>;
