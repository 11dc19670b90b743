// Apart: the library's X declarations clash with the rest of its headers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#ifndef JUCE_USE_XSHM
 #define JUCE_USE_XSHM 0
#endif
#include "editor/X11PaintFlush.h"
#include "tests/windows/LibraryEventsNow.h"

void handleLibraryEventsSentSoFar()
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        XSync (display, False);
    }
    X11PaintFlush::dispatchQueuedEvents();
}
