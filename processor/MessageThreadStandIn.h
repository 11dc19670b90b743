#pragma once

#include <functional>

// While the host drives the library's message loop (on Linux, while an editor
// of the plug-in exists), messages run only inside the host's editor calls on
// its GUI thread. A host thread that needs the message thread (a chunk set
// from a worker while the GUI thread waits for that worker) can take its part
// instead, while no call that runs on the message thread is inside the
// plug-in. The plug-in's VST 2 entry installs the runner that knows when; with
// none installed (the processor outside that entry) nothing stands in.
namespace message_thread_stand_in
{
enum class Outcome
{
    ran,         // the function ran on the calling thread, as the message thread
    busy,        // the host drives the messages, but a call of its runs on the message thread now
    notNeeded    // the library's own message thread runs messages (or nothing is installed)
};

using Runner = Outcome (*) (void (*function) (void*), void* context);

void install (Runner runner) noexcept;

// Runs function at once on this thread as the message thread, if the runner allows it now.
Outcome tryRun (const std::function<void()>& function);

// Runs function where the message thread runs and returns once it has: at
// once on the message thread (or a thread standing in for it); otherwise
// posted to the message thread, and while the host drives the messages this
// thread stands in as soon as no host call runs on it, whichever comes first.
// With no runner installed (the processor outside the VST 2 entry) it runs at
// once on this thread. For calls that the library lets only the message thread
// make; the caller holds no lock the message thread may wait for. One the
// message thread has not started within waitLimitMs is run on this thread.
void runOnMessageThread (const std::function<void()>& function, int waitLimitMs = 10000);
} // namespace message_thread_stand_in
