#pragma once

#include <cstddef>
#include <vector>

/** Standardises a model's input values: y[i] = (x[i] - mean[i]) / scale[i]. A scaler without
    values (the default) passes values through unchanged. A value type; any thread. */
class StandardScaler
{
public:
    StandardScaler() = default;
    StandardScaler (std::vector<float> mean, std::vector<float> scale);

    /** Throws std::runtime_error when the scaler has values and x has another length. */
    std::vector<float> transform (const std::vector<float>& x) const;

    bool isEmpty() const noexcept { return mean.empty(); }
    size_t size() const noexcept { return mean.size(); }
    /** Whether mean and scale have one entry each for the same inputs. */
    bool isConsistent() const noexcept { return mean.size() == scale.size(); }

private:
    std::vector<float> mean;
    std::vector<float> scale;
};
