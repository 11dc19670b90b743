// The library's message thread and host-driven event loop, for the entry's
// gate (vst2/PluginEntryGate.cpp). Apart because the library's X11
// declarations, which those classes need, clash with the rest of its headers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>

#include <memory>
#include <optional>

// Call only while an instance exists (it holds the thread's object) and no
// call that starts or stops the thread is inside the plug-in.
bool libraryMessageThreadRuns()
{
    const juce::SharedResourcePointer<juce::MessageThread> messageThread;
    return messageThread->isRunning();
}

namespace
{
// Members go in reverse order: the host-driven loop (which starts the
// library's message thread again when it is the last), the message thread's
// object (stopped when it is the last), then the library itself.
struct LibraryHold
{
    explicit LibraryHold (bool hostDrivesMessages)
    {
        if (hostDrivesMessages)
            hostLoop.emplace();
    }

    juce::ScopedJuceInitialiser_GUI library;
    juce::SharedResourcePointer<juce::MessageThread> messageThread;
    std::optional<juce::SharedResourcePointer<juce::HostDrivenEventLoop>> hostLoop;
};
} // namespace

// Holds the library, its message thread's object and, while the host drives
// the messages (an editor exists), the host-driven loop: an instance's close
// then lets go of none of them for the last time. Whatever the last reference
// does (start or stop the library's message thread, shut the library down)
// happens when the hold goes, on the thread that lets it go. Made only while
// an instance exists, with hostDrivesMessages as libraryMessageThreadRuns
// tells it (a new host-driven loop would stop the library's thread).
std::shared_ptr<void> holdLibrary (bool hostDrivesMessages)
{
    return std::make_shared<LibraryHold> (hostDrivesMessages);
}

// Runs the library's pending messages on this thread as the message thread, as
// the library's idle call does, but starts none after budgetMs. Only while the
// host drives the messages (the host-driven loop exists: held meanwhile, as the
// library's idle call holds it, in case a message deletes the last editor).
void runPendingMessagesFor (double budgetMs)
{
    const juce::SharedResourcePointer<juce::HostDrivenEventLoop> hostLoop;
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    const auto ends = juce::Time::getMillisecondCounterHiRes() + budgetMs;

    while (juce::dispatchNextMessageOnSystemQueue (true) && juce::Time::getMillisecondCounterHiRes() < ends)
    {
    }
}
