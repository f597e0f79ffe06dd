// Routes 40-43: the vectors of single files and the transpositions between two files. The
// analyse and state routes start and read vector analysis jobs, shift compares the harmony
// vectors of two such jobs, transpose starts and reads transpose score jobs. Job outcomes,
// failures included, are 200 replies with a "state"; only malformed requests get 400, 404
// or 405. The jobs run on their own threads, so the handlers only look up and queue.
#include "CoreLocalApi/CoreLocalApiHandler.h"
#include "CoreLocalApi/CoreLocalApiJsonBody.h"
#include "CoreLocalApi/CoreLocalApiRouteTable.h"
#include "CoreLocalApi/CoreLocalApiServices.h"
#include "CoreLocalApiVectorsJson.h"
#include "Files/SvRegularFile.h"
#include "Vectors/HarmonyVectorMaths.h"
#include "Vectors/VectorEncoding.h"

#include <optional>

using AnalysisState = VectorAnalysisJobs::State;
using ScoreState = TransposeScoreJobs::State;

namespace vectorsjson
{
// Builds the reply for one analysis job. Phases other than done and failed carry just "state". A
// done job can still hold single results that failed: those have "error" in place of the data, so
// a client must check each entry and not just the state.
nlohmann::json stateObject (const AnalysisState& state)
{
    nlohmann::json answer{{"state", VectorAnalysisJobs::phaseToString (state.phase).toStdString()}};
    if (state.phase == AnalysisState::Phase::done)
    {
        auto vectors = nlohmann::json::array();
        for (const auto& result : state.results)
        {
            // A feature that is not harmony is reported as rhythm, so a third VectorFeature value
            // would need its own name here.
            nlohmann::json vector{{"feature", result.feature == VectorFeature::harmony ? "harmony" : "rhythm"},
                                  {"engine", result.engine.toStdString()},
                                  {"engineVersion", result.engineVersion.toStdString()}};
            if (result.succeeded())
            {
                // Counts floats, not bytes or base64 characters: a vector of 12 values gives 12.
                vector["dimension"] = (std::uint64_t) result.vector.size();
                vector["encoding"] = VectorEncoding::f32Base64Name;
                vector["data"] = VectorEncoding::encodeF32Base64 (result.vector).toStdString();
                // The same values again as plain numbers, in the same order, for clients that do
                // not decode base64. Widening to double is exact, but shows the float's rounding:
                // 0.1f is written as 0.10000000149011612.
                auto floats = nlohmann::json::array();
                for (const auto value : result.vector)
                    floats.push_back ((double) value);
                vector["floats"] = std::move (floats);
            }
            else
            {
                vector["error"] = result.error.toStdString();
            }
            vectors.push_back (std::move (vector));
        }
        answer["vectors"] = std::move (vectors);
    }
    else if (state.phase == AnalysisState::Phase::failed)
    {
        answer["message"] = state.message.toStdString();
        // Optional for clients: the member is left out when there is no reason, not sent as an
        // empty text.
        if (state.reason.isNotEmpty())
            answer["reason"] = state.reason.toStdString();
    }
    return answer;
}

namespace
{
// The failed reply of shiftObject. Each inner brace is a pair starting with a string, so nlohmann
// builds an object from them and not an array.
nlohmann::json failed (const juce::String& message)
{
    return {{"message", message.toStdString()}, {"state", "failed"}};
}

// Points into the state's own results, so it is valid only while that state lives unchanged. With
// several harmony results the first one counts; with none the answer is null, which harmonyFailure
// turns into a message.
const VectorResult* firstHarmony (const AnalysisState& state)
{
    for (const auto& result : state.results)
        if (result.feature == VectorFeature::harmony)
            return &result;
    return nullptr;
}

/** Why the side's harmony result cannot be used, or nothing when it can. */
std::optional<juce::String> harmonyFailure (const VectorResult* result, const juce::String& side)
{
    if (result == nullptr)
        return side + " has no harmony vector";
    if (! result->succeeded())
        return side + " has no harmony vector: " + result->error;
    return std::nullopt;
}
} // namespace

// Derives the shift from two job states without storing anything, so each call compares anew. The
// checks run from the phases to the vectors, and the first that fails decides the reply.
nlohmann::json shiftObject (const AnalysisState& reference, const AnalysisState& candidate)
{
    using Phase = AnalysisState::Phase;
    const nlohmann::json unknown{{"state", "unknown"}};
    // The reference is judged before the candidate. A failed reference with an unrequested
    // candidate replies "failed", while an unrequested reference with a failed candidate replies
    // "unknown".
    if (reference.phase == Phase::none)
        return unknown;
    if (reference.phase == Phase::failed)
        return failed (reference.message);
    if (candidate.phase == Phase::none)
        return unknown;
    // Comes before the done check, so a failed candidate is reported at once even while the
    // reference is still being analysed.
    if (candidate.phase == Phase::failed)
        return failed (candidate.message);
    if (reference.phase != Phase::done || candidate.phase != Phase::done)
        return {{"state", "analysing"}};

    // Phase done does not promise a usable harmony vector. After harmonyFailure returns nothing,
    // the pointer is known to be non-null and its result successful, which the code below relies
    // on.
    const auto* r = firstHarmony (reference);
    if (const auto failure = harmonyFailure (r, "Reference"))
        return failed (*failure);
    const auto* c = firstHarmony (candidate);
    if (const auto failure = harmonyFailure (c, "Candidate"))
        return failed (*failure);

    // Vectors are compared only when engine name and version both match: the same engine at
    // versions "1" and "2" gives a failed reply, not a distance between unlike vectors.
    if (r->engine != c->engine || r->engineVersion != c->engineVersion)
        return failed ("Vectors come from different engines (" + r->engine + " " + r->engineVersion + " vs " + c->engine
                       + " " + c->engineVersion + ")");

    const auto best = HarmonyVectorMaths::bestShift (r->vector, c->vector);
    // Without a found shift there is no valid shift or distance to send, so the reply is failed
    // instead of done.
    if (! best.found)
        return failed ("Unexpected harmony vector dimension");
    return {{"state", "done"},
            {"shift", best.shift},
            {"distance", (double) best.distance},
            {"engine", r->engine.toStdString()},
            {"engineVersion", r->engineVersion.toStdString()}};
}

// Builds the reply for one transpose job: the numbers only when done, the message only when
// failed, and otherwise just "state".
nlohmann::json transposeObject (const ScoreState& state)
{
    nlohmann::json answer{{"state", TransposeScoreJobs::phaseToString (state.phase).toStdString()}};
    if (state.phase == ScoreState::Phase::done)
    {
        answer["move"] = state.move;
        answer["best"] = state.best;
        auto scores = nlohmann::json::array();
        // Keeps the order of state.score, so positions in the JSON array match positions in the
        // job's own scores.
        for (const auto value : state.score)
            scores.push_back ((double) value);
        answer["score"] = std::move (scores);
        answer["acceptable"] = (double) state.acceptable;
    }
    else if (state.phase == ScoreState::Phase::failed)
    {
        answer["message"] = state.message.toStdString();
        // Sent with every failure, true or false, so a client can read it without testing whether
        // it is there.
        answer["unavailable"] = state.unavailable;
    }
    return answer;
}
} // namespace vectorsjson

namespace
{
using Method = CoreLocalApiRequest::Method;

/** Not empty and beginning with "/" or "~" (the user's home folder). */
bool isAbsolute (const juce::String& path)
{
    // Needed before a juce::File is made from the text: JUCE expects an absolute path there and
    // would resolve a relative one against the working directory of the process.
    return path.startsWithChar ('/') || path.startsWithChar ('~');
}

// Converts JSON text for JUCE. The length is in bytes, not characters, so "é" counts as 2. Plain
// construction from a char pointer would not do, as JUCE expects ASCII there.
juce::String textOf (const std::string& utf8)
{
    return juce::String::fromUTF8 (utf8.c_str(), (int) utf8.size());
}

// Sends the 405 itself, so a caller that gets false must return without answering again.
bool allowsGetOrPost (const CoreLocalApiRequest& request, CoreLocalApiResponse& response)
{
    if (request.getMethod() == CoreLocalApiRequest::httpGet || request.getMethod() == CoreLocalApiRequest::httpPost)
        return true;
    response.sendErrorState (405, {}, "Method not allowed");
    return false;
}

// Starts an analysis job, or gets the state of the one requested, and replies at once with that
// state. The client then polls the state route with the same path, bpm and engine.
class CoreLocalApiVectorAnalyseHandler final : public CoreLocalApiHandler
{
public:
    juce::int64 getMaxBodyBytes() const override { return CoreLocalApiRequest::smallBodyBytes; }

    explicit CoreLocalApiVectorAnalyseHandler (VectorAnalysisJobs& jobsToUse) : jobs (&jobsToUse) {}

    // Static and public so that the state handler sends its replies in exactly the same form.
    static void sendState (CoreLocalApiResponse& response, const AnalysisState& state)
    {
        response.sendSimpleJson (vectorsjson::stateObject (state), 200, false);
    }

    void handleRequest (const CoreLocalApiRequest& request, CoreLocalApiResponse& response) override
    {
        if (! requirePost (request, response))
            return;

        // The reader's errors are swallowed: what was read before the error stands.
        juce::String path, engine = VectorEngineFactory::nameOf (VectorEngineFactory::Engine::zezevaru);
        // Stays 0.0 when the body gives no usable bpm. The state route also arrives at 0.0 for a
        // missing bpm, so both routes ask the jobs with the same value.
        double bpm = 0.0;
        if (const auto body = request.readIncomingDataAsString(); body.isNotEmpty())
        {
            try
            {
                const auto json = parseJsonBody (body);
                // Valid JSON of another kind, such as an array, is passed over and leaves the path
                // empty.
                if (json.is_object())
                    read (json, path, bpm, engine);
            }
            catch (const std::exception&)
            {
            }
        }

        // Also where an empty or unreadable body ends up: nothing filled in the path, so the
        // client gets this 400.
        if (path.isEmpty() || ! isAbsolute (path))
        {
            response.sendErrorState (400, {}, "Missing or non-absolute path");
            return;
        }
        // Only a regular file counts as an existing file: a FIFO or a device would keep the job
        // thread reading for ever.
        const juce::File file (path);
        if (! Sv::isRegularFile (file))
        {
            response.sendErrorState (404, {}, "File not found");
            return;
        }
        // The reply shows the state at this moment, so a client has to expect phases other than
        // done.
        sendState (response, jobs->request (file, bpm, engine));
    }

private:
    /** Stops at the first member of the wrong type. */
    static void read (const nlohmann::json& json, juce::String& path, double& bpm, juce::String& engine)
    {
        // The order path, bpm, engine decides what survives a wrong type. {"path": "/a.wav",
        // "bpm": "120", "engine": "x"} keeps the path, stops at the text bpm, and so runs with 0.0
        // and the default engine.
        if (const auto found = json.find ("path"); found != json.end())
        {
            if (! found->is_string())
                return;
            path = textOf (found->get<std::string>());
        }
        if (const auto found = json.find ("bpm"); found != json.end())
        {
            if (! found->is_number())
                return;
            bpm = found->get<double>();
        }
        // A value that is not a string is taken as its JSON text: 5 becomes "5" and null becomes
        // "null", not the default engine.
        if (const auto found = json.find ("engine"); found != json.end())
            engine = textOf (found->is_string() ? found->get<std::string>() : found->dump());
    }

    VectorAnalysisJobs* const jobs;
};

// Reads a job's state without starting one, so polling it has no side effect on the queue.
class CoreLocalApiVectorStateHandler final : public CoreLocalApiHandler
{
public:
    explicit CoreLocalApiVectorStateHandler (VectorAnalysisJobs& jobsToUse) : jobs (&jobsToUse) {}

    void handleRequest (const CoreLocalApiRequest& request, CoreLocalApiResponse& response) override
    {
        const auto path = requireGetPath (request, response);
        // An empty path means requireGetPath has refused the request, so nothing more is sent
        // here.
        if (path.isEmpty())
            return;
        // Any path: the file is never touched, an unknown one simply has no job.
        auto engine = request.getSimpleUrlParam ("engine");
        if (engine.isEmpty())
            engine = VectorEngineFactory::nameOf (VectorEngineFactory::Engine::zezevaru);
        // Looks up with the same three values that the analyse handler passes to request. Text
        // that is not a number, or is missing, becomes 0.0.
        CoreLocalApiVectorAnalyseHandler::sendState (
            response, jobs->getState (juce::File (path), request.getSimpleUrlParam ("bpm").getDoubleValue(), engine));
    }

private:
    VectorAnalysisJobs* const jobs;
};

/** The two sides of a shift or transpose request, and for transpose its method text. */
struct PairRequest
{
    // The method stays empty when a body is read without it, as for shift, or when the query has
    // none.
    juce::String referencePath, candidatePath, method;
    double referenceBpm = 0.0, candidateBpm = 0.0;
};

// Cannot fail: missing parameters become empty texts and 0.0, and it is left to checkPaths to
// refuse empty paths.
PairRequest pairFromQuery (const CoreLocalApiRequest& request)
{
    PairRequest pair;
    pair.referencePath = request.getSimpleUrlParam ("referencePath");
    pair.referenceBpm = request.getSimpleUrlParam ("referenceBpm").getDoubleValue();
    pair.candidatePath = request.getSimpleUrlParam ("candidatePath");
    pair.candidateBpm = request.getSimpleUrlParam ("candidateBpm").getDoubleValue();
    pair.method = request.getSimpleUrlParam ("method");
    return pair;
}

/** The body's pair, or nothing when any of it cannot be read. */
std::optional<PairRequest> pairFromBody (const juce::String& body, bool withMethod)
{
    try
    {
        const auto json = parseJsonBody (body);
        if (! json.is_object())
            return std::nullopt;
        PairRequest pair;
        // Reads one side into the pair. A missing path or bpm is accepted as empty or 0.0, so
        // {"reference": {"bpm": 120}} passes here with an empty path, which checkPaths refuses
        // later with its own message.
        auto side = [&json] (const char* name, juce::String& path, double& bpm)
        {
            const auto found = json.find (name);
            if (found == json.end() || ! found->is_object())
                return false;
            const auto p = found->find ("path");
            const auto b = found->find ("bpm");
            // Types are checked before anything is stored. Unlike in the analyse handler, one
            // wrong type refuses the whole body.
            if ((p != found->end() && ! p->is_string()) || (b != found->end() && ! b->is_number()))
                return false;
            path = p != found->end() ? textOf (p->get<std::string>()) : juce::String();
            bpm = b != found->end() ? b->get<double>() : 0.0;
            return true;
        };
        if (! side ("reference", pair.referencePath, pair.referenceBpm)
            || ! side ("candidate", pair.candidatePath, pair.candidateBpm))
            return std::nullopt;
        // Without withMethod a "method" member is not looked at, so even one of the wrong type
        // does not make a shift body unreadable.
        if (withMethod)
        {
            // Holds only when the member is absent. A null method is present but not a string, so
            // it makes the body unreadable.
            pair.method = "musical";
            if (const auto found = json.find ("method"); found != json.end())
            {
                if (! found->is_string())
                    return std::nullopt;
                pair.method = textOf (found->get<std::string>());
            }
        }
        return pair;
    }
    catch (const std::exception&)
    {
        // Parse errors end the same way as wrong types, so readPair needs a single 400 for both.
        return std::nullopt;
    }
}

/** The method's pair from the query (GET) or the body (POST); false after answering 400. */
bool readPair (const CoreLocalApiRequest& request, CoreLocalApiResponse& response, bool withMethod, PairRequest& pair)
{
    // Whatever is not GET is read as a body, so allowsGetOrPost must have run first.
    if (request.getMethod() == CoreLocalApiRequest::httpGet)
    {
        pair = pairFromQuery (request);
        return true;
    }
    const auto read = pairFromBody (request.readIncomingDataAsString(), withMethod);
    if (! read.has_value())
    {
        response.sendErrorState (400, {}, "Body must carry reference and candidate objects");
        return false;
    }
    // Assigned only on success: the caller's pair is untouched when false is returned.
    pair = *read;
    return true;
}

/** Both paths absolute and, for POST, both regular files; false after answering. */
bool checkPaths (const CoreLocalApiRequest& request, CoreLocalApiResponse& response, const PairRequest& pair)
{
    // GET only looks up jobs, so it skips the file check and can still report on a file that has
    // since been removed.
    const bool post = request.getMethod() == CoreLocalApiRequest::httpPost;
    // The reference goes through both checks before the candidate is looked at. A POST with a
    // missing "/gone.wav" and a relative "b.wav" therefore gets 404 for the first, not 400 for the
    // second.
    for (const auto* path : {&pair.referencePath, &pair.candidatePath})
    {
        if (path->isEmpty() || ! isAbsolute (*path))
        {
            response.sendErrorState (400, {}, "Missing or non-absolute path");
            return false;
        }
        if (post && ! Sv::isRegularFile (juce::File (*path)))
        {
            response.sendErrorState (404, {}, "File not found: " + *path);
            return false;
        }
    }
    return true;
}

// Has no job of its own: it obtains the two analysis states and lets shiftObject compare them.
// POST queues the analyses, and GET polls with the same pair until the state is done or failed.
class CoreLocalApiVectorShiftHandler final : public CoreLocalApiHandler
{
public:
    juce::int64 getMaxBodyBytes() const override { return CoreLocalApiRequest::smallBodyBytes; }

    explicit CoreLocalApiVectorShiftHandler (VectorAnalysisJobs& jobsToUse) : jobs (&jobsToUse) {}

    static void sendShift (CoreLocalApiResponse& response, const AnalysisState& reference, const AnalysisState& candidate)
    {
        response.sendSimpleJson (vectorsjson::shiftObject (reference, candidate), 200, false);
    }

    void handleRequest (const CoreLocalApiRequest& request, CoreLocalApiResponse& response) override
    {
        PairRequest pair;
        // The order matters: each step relies on the one before, and each sends its own error on
        // false. Stopping at the first false keeps it to one reply per request.
        if (! allowsGetOrPost (request, response) || ! readPair (request, response, false, pair)
            || ! checkPaths (request, response, pair))
            return;

        // One fixed engine for both sides, since shiftObject refuses to compare different ones.
        // Analyses requested with another engine name are not what this route asks for.
        const auto engine = VectorEngineFactory::nameOf (VectorEngineFactory::Engine::zezevaru);
        const juce::File reference (pair.referencePath), candidate (pair.candidatePath);
        if (request.getMethod() == CoreLocalApiRequest::httpPost)
        {
            // Both sides are requested before anything is compared, so the candidate's analysis is
            // asked for even if the reference has already failed.
            const auto r = jobs->request (reference, pair.referenceBpm, engine);
            const auto c = jobs->request (candidate, pair.candidateBpm, engine);
            sendShift (response, r, c);
        }
        else
        {
            // The two returned states live until sendShift has finished, which keeps the result
            // pointers inside shiftObject valid.
            sendShift (response, jobs->getState (reference, pair.referenceBpm, engine),
                       jobs->getState (candidate, pair.candidateBpm, engine));
        }
    }

private:
    VectorAnalysisJobs* const jobs;
};

// Passes both sides to a single score job, unlike shift, which combines two analysis jobs. POST
// requests the job and GET reads it, both with the same sides and method.
class CoreLocalApiVectorTransposeHandler final : public CoreLocalApiHandler
{
public:
    juce::int64 getMaxBodyBytes() const override { return CoreLocalApiRequest::smallBodyBytes; }

    explicit CoreLocalApiVectorTransposeHandler (TransposeScoreJobs& jobsToUse) : jobs (&jobsToUse) {}

    void handleRequest (const CoreLocalApiRequest& request, CoreLocalApiResponse& response) override
    {
        PairRequest pair;
        if (! allowsGetOrPost (request, response) || ! readPair (request, response, true, pair))
            return;

        // Covers the query, where a missing method arrives empty, and a body with an empty text.
        // The result is also what the error message below quotes.
        const auto methodText = pair.method.isEmpty() ? juce::String ("musical") : pair.method;
        const auto method = TransposeScoreJobs::methodFromString (methodText);
        // Checked before the paths, so an unknown method gets its 400 even when a file is missing
        // too.
        if (! method.has_value())
        {
            response.sendErrorState (400, {}, "Unknown method: " + methodText + " (musical or similarity)");
            return;
        }
        if (! checkPaths (request, response, pair))
            return;

        // Each path stays paired with its own bpm. Swapping reference and candidate would ask for
        // a different comparison.
        const TransposeScoreJobs::Side reference{juce::File (pair.referencePath), pair.referenceBpm};
        const TransposeScoreJobs::Side candidate{juce::File (pair.candidatePath), pair.candidateBpm};
        // Both calls return the same kind of state, so POST and GET replies have one form, and a
        // client can handle them with the same code.
        const auto state = request.getMethod() == CoreLocalApiRequest::httpPost
                               ? jobs->request (reference, candidate, *method)
                               : jobs->getState (reference, candidate, *method);
        response.sendSimpleJson (vectorsjson::transposeObject (state), 200, false);
    }

private:
    TransposeScoreJobs* const jobs;
};
} // namespace

void registerVectorsRoutes (CoreLocalApiRouteTable& table)
{
    auto& services = table.getServices();
    // Analyse, state and shift share this one object, so a job started through one route can be
    // read through the others. Transpose uses a separate set of jobs.
    auto& analysis = services.getVectorAnalysisJobs();
    table.addGatedRoute ("/api/v1/vectors/analyse$", std::make_unique<CoreLocalApiVectorAnalyseHandler> (analysis));
    table.addGatedRoute ("/api/v1/vectors/state$", std::make_unique<CoreLocalApiVectorStateHandler> (analysis));
    table.addGatedRoute ("/api/v1/vectors/shift$", std::make_unique<CoreLocalApiVectorShiftHandler> (analysis));
    table.addGatedRoute ("/api/v1/vectors/transpose$",
                         std::make_unique<CoreLocalApiVectorTransposeHandler> (services.getTransposeScoreJobs()));
}
