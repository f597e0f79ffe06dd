/*
 * Projects a list of values onto stored rows after subtracting the means. initialise() accepts
 * only rows as long as the means, which lets project() index both without further checks.
 */
#include "PCA.h"

#include <stdexcept>
#include <string>

PCA::PCA (std::vector<float> meanValues, std::vector<std::vector<float>> rows)
{
    initialise (std::move (meanValues), std::move (rows));
}

void PCA::initialise (std::vector<float> meanValues, std::vector<std::vector<float>> rows)
{
    means = std::move (meanValues);
    eigenvectors = std::move (rows);
    // One row of the wrong length discards the whole projection, after which project() returns its
    // input.
    for (const auto& row : eigenvectors)
        if (row.size() != means.size())
        {
            means.clear();
            eigenvectors.clear();
            return;
        }
}

std::vector<float> PCA::project (std::vector<float> x) const
{
    if (isEmpty())
        return x;
    if (x.size() != means.size())
        throw std::runtime_error ("PCA::project: " + std::to_string (x.size()) + " values for a projection of " +
                                  std::to_string (means.size()));
    // x is the function's own copy, so centring it in place leaves the caller's values alone.
    for (size_t j = 0; j < x.size(); ++j)
        x[j] -= means[j];
    std::vector<float> projected;
    projected.reserve (eigenvectors.size());
    for (const auto& row : eigenvectors)
    {
        // With means 1, 2 and row 3, 4, the input 2, 4 is centred to 1, 2 and gives 3 + 8 = 11.
        float sum = 0.0f;
        for (size_t j = 0; j < means.size(); ++j)
            sum += x[j] * row[j];
        projected.push_back (sum);
    }
    return projected;
}
