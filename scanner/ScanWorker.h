#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// The scanner application's side of the child-process connection: each
// request names a format and a file; the file is examined on the message
// thread and one reply with its descriptions goes back.
//
// The application must never outlive its client. JUCE delivers the client's
// quit message and a failed ping on this process's message thread, which a
// scan hanging inside a plug-in blocks, so a watchdog thread watches the
// client's end of the connection itself and ends the process at once when
// it is gone.
class ScanWorker : public juce::ChildProcessWorker,
                         private juce::Thread
{
public:
    ScanWorker();
    ~ScanWorker() override;

    // Connects through the command line JUCE's coordinator gave; false when
    // the command line is not ours or the connection could not be made.
    bool connect (const juce::String& commandLine);

    void handleMessageFromCoordinator (const juce::MemoryBlock& message) override;
    void handleConnectionLost() override;

    // Ends the process immediately, from any thread, without running
    // destructors (a hung plug-in may hold anything).
    [[noreturn]] static void quitNow();

protected:
    // A worker may answer for some files itself (the tests' scripted files);
    // true when it has replied. The application's worker examines every file.
    virtual bool examineSpecially (const juce::File&) { return false; }

    void reply (const juce::MemoryBlock& message);

private:
    void run() override;
    void scan (const juce::MemoryBlock& message);

    juce::AudioPluginFormatManager formats;
    juce::File clientPipe;
    std::atomic<bool> connected { false };

    JUCE_DECLARE_NON_COPYABLE (ScanWorker)
};
