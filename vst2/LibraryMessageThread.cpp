// The library's message thread and host-driven event loop, for the entry's
// gate (vst2/PluginEntryGate.cpp). Apart because the library's X11
// declarations, which those classes need, clash with the rest of its headers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>

#include "processor/PluginLogger.h"

#include <memory>
#include <mutex>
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
// Runs the library's pending messages on this thread as the message thread,
// starting none after budgetMs.
void dispatchPendingMessagesFor (double budgetMs)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    const auto ends = juce::Time::getMillisecondCounterHiRes() + budgetMs;

    while (juce::dispatchNextMessageOnSystemQueue (true) && juce::Time::getMillisecondCounterHiRes() < ends)
    {
    }
}

// The library's users: live instances (from before the library's entry makes
// one until its close has returned) and holds. Each holds the library's message
// thread's object (an instance through the library's wrapper), so when the
// count comes to 0 in a hold, that hold's is the last.
std::mutex usersLock;
int users = 0;

void addUser()
{
    const std::lock_guard<std::mutex> lock (usersLock);
    ++users;
}

// True when it was the last.
bool removeUser()
{
    const std::lock_guard<std::mutex> lock (usersLock);
    return --users == 0;
}

// Members go in reverse order: the host-driven loop (which starts the
// library's message thread again when it is the last), the message thread's
// object (stopped when it is the last), then the library itself, with the
// plug-in's logger in use until it has shut down (the library's assertions
// there go to the assertion log too).
struct LibraryHold
{
    explicit LibraryHold (bool hostDrivesMessages)
    {
        addUser();

        if (hostDrivesMessages)
            hostLoop.emplace();
    }

    // The last hold shuts the library down on this thread, once the library's
    // message thread has stopped for good: this thread takes its place first
    // and runs what is still queued (an editor's window that went posts the
    // desktop's focus callback and the mouse's move, whose pending updates the
    // shutdown would otherwise delete off the message thread).
    ~LibraryHold()
    {
        hostLoop.reset();
        const bool lastUse = removeUser();
        messageThread.reset();

        if (lastUse)
            dispatchPendingMessagesFor (shutdownBudgetMs);
    }

    static constexpr double shutdownBudgetMs = 100.0;

    plugin_logger::Use logging;
    juce::ScopedJuceInitialiser_GUI library;
    std::optional<juce::SharedResourcePointer<juce::MessageThread>> messageThread { std::in_place };
    std::optional<juce::SharedResourcePointer<juce::HostDrivenEventLoop>> hostLoop;
};
} // namespace

// Counts an instance among the library's users: from before the library's
// entry makes it until its close has returned (then libraryInstanceGone).
void libraryInstanceComing()
{
    addUser();
}

void libraryInstanceGone()
{
    removeUser();   // never the last: the close's hold is still there
}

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
    dispatchPendingMessagesFor (budgetMs);
}
