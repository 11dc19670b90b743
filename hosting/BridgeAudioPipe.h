#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>

// The instance's end of a bridged plug-in's audio pipe: the two FIFOs that
// the bridge application creates with the library's named pipe ("/tmp/<name>_in",
// which the bridge reads, and "/tmp/<name>_out", which it writes). The FIFOs
// are files in a shared folder, so both must be FIFOs owned by this process's
// user, opened without following links; otherwise the pipe is refused. Once
// opened, each is made readable and writable by this user only.
//
// Transfers move the full count or fail by a deadline that the caller sets
// once for all its transfers (bytes that trickle in do not extend it); they
// never allocate and never raise SIGPIPE, so they are fit for the audio thread.
class BridgeAudioPipe
{
public:
    BridgeAudioPipe() = default;
    ~BridgeAudioPipe();

    // Opens the pipe that the bridge created under this name. False (with the
    // reason) when the FIFOs are missing or do not belong to this user.
    bool openExisting (const juce::String& pipeName, juce::String& failureReason);
    void close();
    bool isOpen() const noexcept { return readHandle >= 0 && writeHandle >= 0; }

    using Clock = std::chrono::steady_clock;
    using Deadline = Clock::time_point;

    static Deadline deadlineIn (int milliseconds) noexcept { return Clock::now() + std::chrono::milliseconds (milliseconds); }

    // Writes all bytes before the deadline. Returns the number of bytes
    // written (numBytes on success).
    size_t write (const void* data, size_t numBytes, Deadline deadline) noexcept;

    // Reads exactly numBytes before the deadline; false on a time-out or failure.
    bool read (void* dest, size_t numBytes, Deadline deadline) noexcept;

    // Path of one FIFO of a pipe name, as the library's named pipe makes it.
    static juce::String fifoPath (const juce::String& pipeName, bool bridgeReadsIt);

private:
    int readHandle = -1;
    int writeHandle = -1;

    JUCE_DECLARE_NON_COPYABLE (BridgeAudioPipe)
};

// Largest MIDI block accepted back from the bridge in one exchange.
constexpr size_t bridgePipeMaxMidiBytes = 64 * 1024;
