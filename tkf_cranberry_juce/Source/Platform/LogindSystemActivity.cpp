/*
 * Asks logind for a blocking idle inhibitor and wraps the descriptor it returns in a token that
 * closes it on destruction. Failures go through noteUnavailable, which starts a pause during which
 * further requests return null without touching the bus, and which logs only the first failure
 * until a request succeeds again.
 */
#include "../SystemActivity.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <atomic>

// Linux counterpart of a user-initiated activity: an "idle" inhibitor lock taken from
// systemd-logind over the system bus. The lock lives as long as its file descriptor.
namespace tkf::detail
{
namespace
{
class LogindInhibitorToken final : public SystemActivityToken
{
public:
    explicit LogindInhibitorToken (int fd) : fd (fd) {}
    ~LogindInhibitorToken() override { ::close (fd); }

private:
    int fd;
};

// After a refusal, do not ask again for a while: each attempt is a synchronous bus call.
constexpr juce::int64 retryAfterMs = 60000;
// Wall-clock milliseconds: a failure at 1000000 turns requests away until 1060000. Zero lets the
// first one through.
std::atomic<juce::int64> unavailableUntil { 0 };
std::atomic<bool> outageLogged { false };

void noteUnavailable (const juce::String& why)
{
    unavailableUntil = juce::Time::currentTimeMillis() + retryAfterMs;
    // exchange returns the old flag, so of several threads failing together only one logs.
    if (! outageLogged.exchange (true))
        logSystemActivity ("ScopedSystemActivityController: idle sleep cannot be held off on this system: " + why);
}
} // namespace

std::unique_ptr<SystemActivityToken> beginSystemActivity (const juce::String& reason)
{
    if (juce::Time::currentTimeMillis() < unavailableUntil.load())
        return nullptr;

    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync (G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (bus == nullptr)
    {
        noteUnavailable (error != nullptr ? juce::String (error->message) : juce::String ("no system bus"));
        g_clear_error (&error);
        return nullptr;
    }

    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync (
        bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
        g_variant_new ("(ssss)", "idle", "Stemvault", reason.toRawUTF8(), "block"),
        G_VARIANT_TYPE ("(h)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &fds, nullptr, &error);
    g_object_unref (bus);

    if (reply == nullptr)
    {
        noteUnavailable (error != nullptr ? juce::String (error->message) : juce::String ("no reply"));
        g_clear_error (&error);
        return nullptr;
    }

    // The reply holds only an index into the descriptor list that came with it.
    gint32 index = -1;
    g_variant_get (reply, "(h)", &index);
    g_variant_unref (reply);
    // g_unix_fd_list_get duplicates the descriptor, so fd stays open after the list is released
    // and must be closed by the token.
    const int fd = fds != nullptr ? g_unix_fd_list_get (fds, index, nullptr) : -1;
    if (fds != nullptr)
        g_object_unref (fds);

    if (fd < 0)
    {
        noteUnavailable ("logind returned no inhibitor descriptor");
        return nullptr;
    }

    outageLogged = false;
    return std::make_unique<LogindInhibitorToken> (fd);
}
} // namespace tkf::detail
