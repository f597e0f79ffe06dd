/*
 * Shifts and scales each input by its own mean and scale, or returns the list as it came when
 * there are no means.
 */
#include "StandardScaler.h"

#include <stdexcept>
#include <string>

StandardScaler::StandardScaler (std::vector<float> meanValues, std::vector<float> scaleValues)
    : mean (std::move (meanValues)), scale (std::move (scaleValues))
{
}

std::vector<float> StandardScaler::transform (const std::vector<float>& x) const
{
    if (mean.empty())
        return x;
    // The loop below indexes all three lists by x's length, so they must agree.
    if (x.size() != mean.size() || scale.size() != mean.size())
        throw std::runtime_error ("StandardScaler::transform: " + std::to_string (x.size()) +
                                  " values for a scaler of " + std::to_string (mean.size()) + " means and " +
                                  std::to_string (scale.size()) + " scales");
    std::vector<float> y (x.size());
    // An input of 14 with mean 10 and scale 2 becomes 2.
    for (size_t i = 0; i < x.size(); ++i)
        y[i] = (x[i] - mean[i]) / scale[i];
    return y;
}
