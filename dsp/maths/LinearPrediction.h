#pragma once

#include <vector>

/** Linear prediction (all-pole modelling) of one block by the autocorrelation method and the Levinson-Durbin
    recursion: the prediction-error filter A(z) = a[0] + a[1] z^-1 + ... + a[p] z^-p, a[0] = 1, whose inverse is the
    block's spectral envelope. */
namespace kelm::audio
{
/** Working storage of computeLinearPrediction, so that a caller on the audio thread can size it once
    (reserve) and then predict without allocating. Not thread-safe; one per caller. */
class LinearPredictionWorkspace
{
public:
    /** Sizes the storage for orders up to maxOrder (the block length needs none). Allocates; not on the audio
        thread. */
    void reserve(int maxSamples, int maxOrder);

private:
    friend bool computeLinearPrediction(const float*, int, double*, int, LinearPredictionWorkspace&);

    std::vector<double> autocorrelation;
};

/** Fills coefficients[0 ... order] (exactly order + 1 values) with the prediction-error filter of the order
    for samples[0 ... n): autocorrelation R[k] = sum over t of x[t] x[t + k] for k = 0 ... order + 1, summed in double
    (O(n order)), then the Levinson recursion in double. A block of
    zeros gives (1, 0, ..., 0). Returns false, with the coefficients reached so far, when the prediction error turns
    negative (numerically unstable), true otherwise. order < 1 writes a[0] = 1 only (order 0) or nothing.
    Allocates only when the workspace is too small. */
bool computeLinearPrediction(const float* samples, int n, double* coefficients, int order,
                             LinearPredictionWorkspace& workspace);

/** As above with a workspace of its own (allocates per call). */
bool computeLinearPrediction(const float* samples, int n, double* coefficients, int order);
} // namespace kelm::audio
