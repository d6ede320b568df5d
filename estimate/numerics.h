// Small numerical routines the estimator leans on: a line predictor from an
// autocorrelation, a symmetric positive definite solve, a median.
#pragma once

#include <vector>

namespace tev::estimate {

// Levinson-Durbin: predictor a[0..order] (a[0] = 1) for an autocorrelation.
std::vector<double> Levinson(const std::vector<double>& r, int order);

// Solves the symmetric positive definite system m x = b in place (Cholesky);
// false when m is not positive definite.
bool SolveSpd(std::vector<double>& m, std::vector<double>& b, int n);

// The median (the upper one of an even count); 0 for none.
double MedianOf(std::vector<double> v);

}  // namespace tev::estimate
