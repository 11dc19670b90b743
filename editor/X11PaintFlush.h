#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Our windows paint through plain X images, not shared memory: the library
// frees a shared-memory image without waiting until the X server has
// attached it, so a server running behind answers with X errors, and inside
// GTK hosts any X error ends the host. Plain images are sent only when the
// library's connection is next flushed, which painting alone never does: while
// any window of ours is open, this flushes it at the display's pace, and
// delivers the events that a flush or another round trip read into the
// connection's queue (the library's event loop waits on the socket only).
// Held through juce::SharedResourcePointer, on the message thread.
class X11PaintFlush : private juce::Timer
{
public:
    X11PaintFlush();
    ~X11PaintFlush() override;

    // Sends what the library's connection holds and delivers the events it
    // has queued; false when there is no connection.
    static bool flushNow();

private:
    void timerCallback() override;
};
