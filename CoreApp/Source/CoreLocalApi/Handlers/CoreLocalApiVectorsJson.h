#pragma once

#include "Vectors/TransposeScoreJobs.h"
#include "Vectors/VectorAnalysisJobs.h"

#include <nlohmann/json.hpp>

/** The JSON objects of the vectors routes: keys sorted, floats widened to double and written in
    their shortest round-trip form. */
namespace vectorsjson
{
/** {"state"}, with "vectors" when done (one object a result: "feature", "engine",
    "engineVersion", then "dimension", "encoding", "data" and "floats" for a success or "error"
    for a failure), "message" and a non-empty "reason" when failed. */
nlohmann::json stateObject (const VectorAnalysisJobs::State& state);

/** The transposition that brings the candidate's harmony vector nearest the reference's, or
    why there is none yet: the first of these that applies decides. Reference unknown or
    failed, candidate unknown or failed, either still analysing, no successful harmony result
    on either side, results of different engines, vectors of the wrong dimension; else
    "done" with "shift", "distance", "engine" and "engineVersion". */
nlohmann::json shiftObject (const VectorAnalysisJobs::State& reference, const VectorAnalysisJobs::State& candidate);

/** {"state"}, with "move", "best", "score" and "acceptable" when done, "message" and
    "unavailable" when failed. */
nlohmann::json transposeObject (const TransposeScoreJobs::State& state);
} // namespace vectorsjson
