#pragma once

#include <cstddef>
#include <vector>

/** A linear projection: centred values times each eigenvector row. Without means or rows it
    passes values through. A value type; any thread. */
class PCA
{
public:
    PCA() = default;
    PCA (std::vector<float> means, std::vector<std::vector<float>> rows);

    /** Copies both; when a row's length differs from the means', both are emptied. */
    void initialise (std::vector<float> means, std::vector<std::vector<float>> rows);

    /** One value per row; x unchanged when the projection is empty. Throws std::runtime_error
        when x's length differs from the means'. */
    std::vector<float> project (std::vector<float> x) const;

    bool isEmpty() const noexcept { return means.empty() || eigenvectors.empty(); }
    size_t getNumInputs() const noexcept { return means.size(); }
    size_t getNumRows() const noexcept { return eigenvectors.size(); }

private:
    std::vector<float> means;
    std::vector<std::vector<float>> eigenvectors;
};
