/*
 * Turns a command line into a list of files, analyses them on worker threads and prints one line
 * per file in argument order. The arguments are checked in full before a thread starts, so a bad
 * command line writes nothing to the output. Workers draw file indices from a shared atomic
 * counter, decode and analyse with objects of their own, and store each answer in OrderedLines,
 * while the calling thread prints from it. An index that is never stored would block the printing,
 * so failures are stored as lines too.
 */
#include "AnalyseCommand.h"

#include "AudioFileDecoder.h"
#include "FileAnalysers.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace
{
// Returns the status for a bad command line, so that a caller can leave with a single return
// statement.
int usage (std::ostream& err)
{
    err << "usage: sv-analyse tempo|key|features [--threads N] [--json] [--trace] FILE|FOLDER...\n"
           "       sv-analyse instrument [--threads N] [--model FILE] FILE|FOLDER..."
        << std::endl;
    return 2;
}

/** The output lines in argument order, filled by the workers in any order. */
class OrderedLines
{
public:
    // The number of lines is fixed here. Nothing resizes the vector later, so its size can be read
    // without the lock.
    explicit OrderedLines (size_t count) : lines (count) {}

    // Called once per index, from any worker. The notification comes after the lock is released,
    // so the woken writer need not wait for it.
    void set (size_t index, std::string line)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            lines[index] = std::move (line);
        }
        ready.notify_all();
    }

    /** Writes each line as soon as it and all before it are known. */
    void writeInOrder (std::ostream& out)
    {
        for (size_t i = 0; i < lines.size(); ++i)
        {
            std::unique_lock<std::mutex> lock (mutex);
            ready.wait (lock, [&] { return lines[i].has_value(); });
            const auto line = std::move (*lines[i]);
            // The text has been moved out, so a slow output stream does not keep workers waiting
            // in set().
            lock.unlock();
            out << line << '\n';
        }
        out.flush();
    }

private:
    std::mutex mutex;
    std::condition_variable ready;
    // An empty optional means "not finished yet", which an empty string could not tell apart from
    // an empty answer.
    std::vector<std::optional<std::string>> lines;
};
} // namespace

juce::Array<juce::File> AnalyseCommand::expandArgument (const juce::String& argument)
{
    // An absolute path replaces the working directory here; a relative one is resolved against it.
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (argument);
    if (! file.isDirectory())
        return {file};

    // Only folder entries are filtered by extension. A file named directly is kept whatever its
    // extension, and the decoder decides whether it can be read.
    const AudioFileDecoder namer;
    juce::Array<juce::File> files;
    for (const auto& entry : juce::RangedDirectoryIterator (file, true, "*", juce::File::findFiles))
        if (namer.isAudioFileName (entry.getFile()))
            files.add (entry.getFile());
    // Directory iteration has no dependable order; sorting makes the output repeatable.
    files.sort();
    return files;
}

int AnalyseCommand::run (const juce::StringArray& arguments, std::ostream& out, std::ostream& err)
{
    if (arguments.isEmpty())
        return usage (err);
    AnalysisKind kind;
    if (arguments[0] == "tempo")
        kind = AnalysisKind::tempo;
    else if (arguments[0] == "key")
        kind = AnalysisKind::key;
    else if (arguments[0] == "features")
        kind = AnalysisKind::features;
    else if (arguments[0] == "instrument")
        kind = AnalysisKind::instrument;
    else
        return usage (err);

    // hardware_concurrency() may return 0 when the count is unknown, hence the lower bound of one.
    int threads = (int) std::max (1u, std::thread::hardware_concurrency());
    bool writeJson = false, trace = false;
    juce::File model;
    juce::Array<juce::File> files;
    for (int i = 1; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];
        if (argument == "--threads")
        {
            // When --threads comes last, the index is out of range and the string array yields an
            // empty string, which the next test rejects.
            const auto value = arguments[++i];
            if (! value.containsOnly ("0123456789") || value.isEmpty() || value.getIntValue() < 1)
                return usage (err);
            threads = std::min (value.getIntValue(), 256);
        }
        else if (argument == "--json" && kind == AnalysisKind::features)
        {
            writeJson = true;
        }
        else if (argument == "--trace" && (kind == AnalysisKind::tempo || kind == AnalysisKind::key))
        {
            trace = true;
        }
        else if (argument == "--model" && kind == AnalysisKind::instrument && i + 1 < arguments.size())
        {
            model = juce::File::getCurrentWorkingDirectory().getChildFile (arguments[++i]);
        }
        else if (argument.startsWith ("--"))
        {
            // Also reached by an option that belongs to another subcommand, such as --json with
            // key, and by --model without a value.
            return usage (err);
        }
        else
        {
            files.addArray (expandArgument (argument));
        }
    }
    // Also true when the arguments were only folders without audio files.
    if (files.isEmpty())
        return usage (err);
    if (kind == AnalysisKind::instrument && model == juce::File())
        model = FileAnalysers::getShippedInstrumentModel();
    // Loaded once here so that a missing or broken model is one message, not one per file.
    try
    {
        if (kind == AnalysisKind::instrument)
            FileAnalysers check (false, model);
    }
    catch (const std::exception& e)
    {
        err << "sv-analyse: cannot load the instrument model " << model.getFullPathName() << ": " << e.what() << std::endl;
        return 1;
    }

    OrderedLines lines ((size_t) files.size());
    std::atomic<int> next{0};
    std::atomic<bool> anyFailed{false};
    std::mutex errorStream;
    auto work = [&]
    {
        AudioFileDecoder decoder;
        // Each worker loads its own copy of the network; the other kinds pass no file and load
        // none.
        FileAnalysers analysers (writeJson, kind == AnalysisKind::instrument ? model : juce::File());
        // The analysers' own lines of one file, written as one block when the file is done.
        juce::String traced;
        SvAnalysis::CallbackAnalysisReporter tracer (
            [&traced] (const juce::String& line) { traced << "  " << line << "\n"; },
            [&traced] (const juce::String& line) { traced << "  warning: " << line << "\n"; }, {});
        if (trace)
            analysers.setTrace (&tracer);
        // The atomic increment gives each index to one worker. With three files and two threads,
        // the workers may take 0 and 1, the first to finish takes 2, and both stop on reading 3 or
        // more.
        for (int i = next++; i < files.size(); i = next++)
        {
            const auto& file = files.getReference (i);
            DecodedAudioFile decoded;
            juce::String fields;
            auto result = juce::Result::ok();
            try
            {
                result = decoder.decode (file, decoded);
                if (result.wasOk())
                    result = analysers.analyse (kind, decoded, fields);
            }
            catch (const std::exception& e)
            {
                result = juce::Result::fail (e.what());
            }
            if (result.failed())
            {
                anyFailed = true;
                // A tab or line break in the message would add a field or a line to the output.
                fields = "error: " + result.getErrorMessage().replaceCharacters ("\t\r\n", "   ");
            }
            if (trace)
            {
                // Keeps the blocks of two files from mixing. Blocks appear in the order the files
                // finish, not in argument order.
                const std::lock_guard<std::mutex> lock (errorStream);
                err << file.getFullPathName() << ":\n" << traced << std::flush;
                traced.clear();
            }
            lines.set ((size_t) i, (file.getFullPathName() + "\t" + fields).toStdString());
        }
    };

    std::vector<std::thread> workers;
    for (int t = 0; t < std::min (threads, files.size()); ++t)
        workers.emplace_back (work);
    // Runs before the joins, so answers appear while later files are still being analysed. The
    // workers refer to locals of this function and must be joined before it returns.
    lines.writeInOrder (out);
    for (auto& worker : workers)
        worker.join();
    return anyFailed ? 1 : 0;
}
