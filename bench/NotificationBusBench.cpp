// The notification bus under load: broadcasts to 20 accepted clients (each client a plain
// socket read on its own thread), and the item change notifier's worst burst - 100k reports
// inside one transaction, then the one delivery that carries them all on the bus.
#include "Databases/CloudItemNotifier.h"
#include "Databases/Sqlite/SqlConnection.h"
#include "Databases/Sqlite/SqliteDB.h"
#include "notification_bus/NotificationBusServer.h"
#include "notification_bus/NotificationBusTopic.h"

#include "PrivateBenchmarkHome.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{
// main passes this to runBenchmarksInPrivateHome; the notifier benchmark keeps its database under
// it.
juce::File benchHome;

// The server introduces itself with this one, and each client sends appInfo in its hello.
const NotificationBus::HandshakeInfo coreInfo{"8.0.13", "b", "bench", "core"};
const NotificationBus::HandshakeInfo appInfo{"8.0.13", "b", "bench", "app"};

// Call it on the message thread, which alone may run JUCE's dispatch loop. There is no time limit:
// a condition that never comes true keeps it here for good.
void pumpUntil (const std::function<bool()>& done)
{
    while (! done())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
}

/** A client that says hello and then counts the frames it reads (and keeps the last one). */
class CountingClient
{
public:
    explicit CountingClient (int port)
    {
        socket = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons ((uint16_t) port);
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        ::connect (socket, reinterpret_cast<sockaddr*> (&address), sizeof (address));

        // The hello goes out before the reading thread exists, so the constructor is the only user
        // of the socket until then.
        const auto payload = NotificationBus::encode ({NotificationBus::Topic::hello, appInfo.toJson(), {}});
        juce::MemoryOutputStream hello;
        // writeInt writes little-endian, four bytes for the magic number and four for the
        // payload's length. readFrames expects the same eight-byte header on the frames that come
        // back.
        hello.writeInt ((int) NotificationBus::magicNumber);
        hello.writeInt ((int) payload.getSize());
        hello << payload;
        ::send (socket, hello.getData(), hello.getDataSize(), MSG_NOSIGNAL);
        reader = std::thread ([this] { readFrames(); });
    }

    // The order matters: shutdown makes the blocked recv return, which ends the thread; join waits
    // for that; only then is the descriptor closed, so the thread can't read from a number that
    // has been reused.
    ~CountingClient()
    {
        ::shutdown (socket, SHUT_RDWR);
        reader.join();
        ::close (socket);
    }

    // Atomic because the reading thread writes both values while the benchmark's thread polls
    // them.
    std::atomic<juce::int64> frames{0};
    std::atomic<size_t> lastFrameBytes{0};

private:
    // TCP keeps no frame borders, so the header and payload positions live outside the receive
    // loop and survive from one read to the next. A frame with a 25-byte payload that arrives as 5
    // and then 28 bytes fills five header bytes first, then the other three and the whole payload,
    // and counts once.
    void readFrames()
    {
        std::vector<char> buffer (1 << 16);
        size_t headerFilled = 0, payloadLeft = 0, payloadSize = 0;
        char header[8];
        for (;;)
        {
            const auto got = ::recv (socket, buffer.data(), buffer.size(), 0);
            if (got <= 0)
                return;
            for (ssize_t i = 0; i < got;)
            {
                if (payloadLeft == 0)
                {
                    header[headerFilled++] = buffer[(size_t) i++];
                    if (headerFilled == 8)
                    {
                        headerFilled = 0;
                        // The length is the second half of the header. A length of 0 leaves
                        // payloadLeft at 0, so the next byte starts a new header and the empty
                        // frame isn't counted.
                        payloadSize = payloadLeft = juce::ByteOrder::littleEndianInt (header + 4);
                    }
                    continue;
                }
                // Takes no more than this frame still needs, since the rest of the buffer may
                // belong to the next one. The bytes are skipped, not kept.
                const auto take = std::min (payloadLeft, (size_t) (got - i));
                payloadLeft -= take;
                i += (ssize_t) take;
                if (payloadLeft == 0)
                {
                    // Stored before the count goes up, so whoever sees the new count reads a size
                    // at least that recent.
                    lastFrameBytes = payloadSize;
                    ++frames;
                }
            }
        }
    }

    int socket = -1;
    std::thread reader;
};

// No fixed port is asked for, so clients must connect to getBoundPort. The local info is set
// before start, and so is in place when the first client connects.
std::unique_ptr<NotificationBusServer> startServer()
{
    NotificationBusServer::Environment environment;
    environment.preferredPort = 0;
    auto server = std::make_unique<NotificationBusServer> (environment);
    server->setLocalInfo (coreInfo);
    if (! server->start())
        throw std::runtime_error ("cannot listen");
    return server;
}

void broadcast10kTo20Clients (benchmark::State& state)
{
    constexpr int clients = 20, broadcasts = 10000;
    auto server = startServer();
    std::vector<std::unique_ptr<CountingClient>> peers;
    for (int i = 0; i < clients; ++i)
        peers.push_back (std::make_unique<CountingClient> (server->getBoundPort()));
    // Each client must have received its first frame before the clock starts; otherwise connecting
    // would be part of the measurement.
    pumpUntil ([&] { return std::all_of (peers.begin(), peers.end(), [] (auto& p) { return p->frames >= 1; }); });

    for (auto _ : state)
    {
        // One target serves all clients, which relies on them having received equally many frames
        // so far. After a single greeting each, the first target is 10,001.
        const auto target = peers[0]->frames + broadcasts;
        for (int i = 0; i < broadcasts; ++i)
            server->broadcast (NotificationBus::Topic::coreStatus, "<status authState=\"1\"/>", "sender");
        // This wait doesn't run the message loop, so the broadcasts have to reach the clients
        // through other threads.
        while (! std::all_of (peers.begin(), peers.end(), [&] (auto& p) { return p->frames >= target; }))
            std::this_thread::yield();
    }
    state.SetItemsProcessed (state.iterations() * broadcasts);
    // kIsRate divides by the elapsed time. Each iteration adds 10,000 broadcasts times 20 clients,
    // or 200,000 deliveries.
    state.counters["deliveries/s"] =
        benchmark::Counter ((double) state.iterations() * broadcasts * clients, benchmark::Counter::kIsRate);
}

// The second number in statm is the resident set in pages, so 2,560 pages of 4,096 bytes give 10
// MB. When the file can't be opened or parsed the result is 0.
size_t residentBytes()
{
    long pages = 0, resident = 0;
    if (auto* statm = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose (statm);
    }
    return (size_t) resident * (size_t) sysconf (_SC_PAGESIZE);
}

// Splits the burst into two times: recording the reports inside the open transaction, and the span
// from ending it until the client has read a new frame. Manual timing leaves out the notifier's
// setup and teardown.
void notifier100kChangesInOneTransaction (benchmark::State& state)
{
    constexpr int changes = 100000;
    auto server = startServer();
    CountingClient app (server->getBoundPort());
    pumpUntil ([&] { return app.frames >= 1; });

    const auto file = benchHome.getChildFile (juce::String ("notifier.db") + SqlConnection::temporaryBenchmarkSuffix);
    SqliteDB db;
    if (db.open (file, 1, SqliteDB::noMessage).failed())
        throw std::runtime_error ("cannot open the database");
    std::vector<juce::Uuid> uuids (changes);

    double recordMs = 0, deliverMs = 0, growthBytes = 0;
    for (auto _ : state)
    {
        CloudItemNotifier notifier (nullptr, nullptr, server.get());
        notifier.monitorDatabase (&db);
        // Read before any report is made, so that frames from earlier iterations can't satisfy the
        // wait below.
        const auto framesBefore = app.frames.load();
        const auto rssBefore = residentBytes();

        const auto start = juce::Time::getMillisecondCounterHiRes();
        db.beginTransaction();
        for (const auto& uuid : uuids)
            notifier.cloudItemWasModified (uuid, CloudItemNotifier::dataChanged);
        const auto recorded = juce::Time::getMillisecondCounterHiRes();
        // Taken while the transaction is still open, so it shows what the recorded reports occupy.
        // Both sides become double first, because an unsigned difference would wrap if the process
        // had shrunk.
        growthBytes += (double) residentBytes() - (double) rssBefore;
        db.endTransaction (false);
        pumpUntil ([&] { return app.frames > framesBefore; });
        const auto delivered = juce::Time::getMillisecondCounterHiRes();

        recordMs += recorded - start;
        deliverMs += delivered - recorded;
        // The benchmark library expects seconds: 250 ms becomes 0.25.
        state.SetIterationTime ((delivered - start) / 1000.0);
        state.counters["payloadBytes"] = (double) app.lastFrameBytes.load();
    }
    // The times and the growth are sums over the iterations, so they are reported as means;
    // payloadBytes is simply the last iteration's value.
    const auto n = (double) state.iterations();
    state.counters["record100k_ms"] = recordMs / n;
    state.counters["deliver_ms"] = deliverMs / n;
    state.counters["rssGrowth_MB"] = growthBytes / n / (1024.0 * 1024.0);
}
} // namespace

BENCHMARK (broadcast10kTo20Clients)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (10);
BENCHMARK (notifier100kChangesInOneTransaction)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (5);

int main (int argc, char** argv)
{
    // Connections read the settings: the benchmarks get a home of their own.
    return runBenchmarksInPrivateHome (argc, argv, "sv-bus-bench", benchHome);
}
