#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Our windows paint through plain X images, not shared memory: the library
// frees a shared-memory image without waiting until the X server has
// attached it, so a server running behind answers with X errors, and inside
// GTK hosts any X error ends the host. Plain images are sent only when the
// library's connection is next flushed, which painting alone never does: while
// any window of ours is open, this flushes it at the display's pace and hands
// on the events the connection read but left queued.
// Held through juce::SharedResourcePointer, on the message thread.
class X11PaintFlush : private juce::Timer
{
public:
    X11PaintFlush();
    ~X11PaintFlush() override;

    // Sends what the library's connection holds; false when there is none.
    static bool flushNow();

    // Hands on events the connection has read but not yet handed on. The
    // library handles its events when the connection's socket has data, but
    // a flush or a reply it waits for (the pointer's position, each mouse
    // timer tick) reads any events sent before it into the connection's
    // queue, where they stay until the socket next has data: in a quiet
    // session a key, a click or a window's close request could wait
    // indefinitely. True when there were some.
    static bool dispatchQueuedEvents();

    // The X error handler that errors reach through the given one: the given
    // one, or, when it is the handler of our dispatch, the one that handler
    // passes errors on to. (Ours stays installed after a dispatch when another
    // thread of the process swapped handlers meanwhile and put ours back.)
    static void* errorHandlerBehind (void* handler);

private:
    void timerCallback() override;
};
