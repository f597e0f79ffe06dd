#pragma once

#include <juce_events/juce_events.h>

#include <memory>

/** Tells its subclass, on the message thread, that a volume was mounted or unmounted. The
    platform side watches the kernel's mount table; tests call mountTableChanged() to feed a
    change through the same path. Built and destroyed on the message thread. */
class MountedVolumeListChangeDetector
{
public:
    MountedVolumeListChangeDetector();
    virtual ~MountedVolumeListChangeDetector();

    virtual void mountedVolumeListChanged() = 0;

    /** Any thread: reports a change of the mount table (coalesced). */
    void mountTableChanged() { notifier.triggerAsyncUpdate(); }

    /** The platform's watcher of the mount table. */
    class Watcher
    {
    public:
        virtual ~Watcher() = default;
    };

private:
    struct Notifier final : juce::AsyncUpdater
    {
        explicit Notifier (MountedVolumeListChangeDetector& o) : owner (o) {}
        void handleAsyncUpdate() override { owner.mountedVolumeListChanged(); }
        MountedVolumeListChangeDetector& owner;
    };

    Notifier notifier{*this};

    std::unique_ptr<Watcher> watcher;
};

/** Starts the platform watcher that calls onChange from its own thread.
    @param table the mount table to watch; by default the platform's own (tests name another). */
std::unique_ptr<MountedVolumeListChangeDetector::Watcher> createMountTableWatcher (std::function<void()> onChange,
                                                                                  const juce::File& table = {});
