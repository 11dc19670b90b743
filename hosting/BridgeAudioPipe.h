#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// The instance's end of a bridged plug-in's audio pipe: the two FIFOs that
// the bridge application creates with the library's named pipe ("/tmp/<name>_in",
// which the bridge reads, and "/tmp/<name>_out", which it writes). The FIFOs
// are world-writable files in a shared folder, so both must be FIFOs owned by
// this process's user, opened without following links; otherwise the pipe is
// refused.
//
// Transfers move the full count or fail; they never allocate and never raise
// SIGPIPE, so they are fit for the audio thread.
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

    // Writes all bytes: up to `attempts` waits of timeoutMs each for room in
    // the pipe, resuming where the last attempt stopped. Returns the number of
    // bytes written (numBytes on success).
    size_t write (const void* data, size_t numBytes, int timeoutMs, int attempts) noexcept;

    // Reads exactly numBytes within one wait of timeoutMs for each stretch
    // without data; false on a time-out or failure.
    bool read (void* dest, size_t numBytes, int timeoutMs) noexcept;

    // Path of one FIFO of a pipe name, as the library's named pipe makes it.
    static juce::String fifoPath (const juce::String& pipeName, bool bridgeReadsIt);

    // The user who owns the file at path, or -1.
    static long ownerOf (const juce::String& path);

private:
    int readHandle = -1;
    int writeHandle = -1;

    JUCE_DECLARE_NON_COPYABLE (BridgeAudioPipe)
};

// Largest MIDI block accepted back from the bridge in one exchange.
constexpr size_t bridgePipeMaxMidiBytes = 64 * 1024;
