#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace testing_support
{
// Folder inside the build tree where tests write snapshots and other artefacts.
juce::File outputDirectory();

// Folder holding the built plug-ins (Quillarbor.so, QuillarborSynth.so).
juce::File pluginDirectory();

// The fresh HOME folder of this test process.
juce::File homeDirectory();

// True when an X server is reachable and its window-manager atoms are interned,
// so components can be put on the desktop. A case that asks and gets no is
// skipped, or left short, on a machine without one; under CI=true, where every
// test that needs one is given a server, the answer no also fails the case.
bool windowsCanOpen();

// Delivers pending messages on this (the message) thread for about ms milliseconds.
void pumpMessages (int milliseconds);

// Pumps messages until the predicate holds or the time runs out; returns the predicate's last answer.
bool pumpUntil (const std::function<bool()>& predicate, int timeoutMilliseconds = 20000);

// Delivers every message posted before this call (messages are delivered in order).
bool deliverPendingMessages (int timeoutMilliseconds = 20000);

// Window tests. An X error that reaches the process while a test runs is reported
// as a failure of that test (error, request, resource and the test's name), never
// as a process exit; a test whose fault under test is an X error traps it instead.
class ScopedXErrorTrap
{
public:
    ScopedXErrorTrap();
    ~ScopedXErrorTrap();

    int count() const noexcept { return errors; }
    const std::string& lastError() const noexcept { return last; }

private:
    friend struct XErrorReporting;
    ScopedXErrorTrap* previous = nullptr;
    int errors = 0;
    std::string last;
};

// Records every X error raised on any connection of the process while it exists,
// including the one the test support forgives (the library's query about its own
// window a test closed, TestMain.cpp): a hosted plug-in's windows live on the
// plug-in's own connection, and inside a GTK host any error ends the process.
class ScopedStrictXErrorWatch
{
public:
    ScopedStrictXErrorWatch();
    ~ScopedStrictXErrorWatch();

    std::vector<std::string> errors() const;

    // Whether the test's handler is still the process's X error handler (a
    // plug-in that installs its own would hide its errors from the watch).
    // When given, errorsGoTo names the handler that errors reach through the
    // one installed (a handler that passes errors on).
    static bool handlerStillInstalled (void* (*errorsGoTo) (void*) = nullptr);

private:
    friend struct XErrorReporting;
    ScopedStrictXErrorWatch* previous = nullptr;
    mutable std::mutex lock;
    std::vector<std::string> seen;
};

// Puts the component on the desktop (or shows it when it is there) and waits until
// the X server has mapped its window and the messages posted meanwhile are delivered.
bool showOnDesktopAndWait (juce::Component&, int windowStyleFlags = 0, int timeoutMilliseconds = 20000);

// Waits until the component's window is mapped on the X server.
bool waitForWindowMapped (juce::Component&, int timeoutMilliseconds = 20000);

// Takes the component off the desktop and waits until the X server has destroyed
// its window and the messages posted meanwhile have been delivered.
bool removeFromDesktopAndWait (juce::Component&, int timeoutMilliseconds = 20000);

// Closes every open popup menu and waits until their windows are gone.
bool dismissPopupMenusAndWait (int timeoutMilliseconds = 20000);

// Writes a component snapshot as PNG into outputDirectory(); returns the file written.
juce::File writeSnapshot (juce::Component& component, const juce::String& fileName);

// A picture as a file holds it (a PNG from writeSnapshot); a null image when it cannot be read.
inline juce::Image readPicture (const juce::File& file) { return juce::ImageFileFormat::loadFrom (file); }

// The share of pixels in an area that have exactly this colour.
float shareOf (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour);

// The alert windows on the desktop now.
std::vector<juce::AlertWindow*> openAlertWindows();

// Dismisses every alert window and waits until they are gone.
void closeAlertWindows();

// The description by which InternalPluginFormat creates its processor called name.
juce::PluginDescription internalDescription (const juce::String& name);
}

namespace testing_support
{
// A made-up mouse event on component, in its own coordinates, pressed at downPosition.
juce::MouseEvent mouseEventOn (juce::Component& component, juce::Point<float> position, juce::ModifierKeys mods,
                               juce::Point<float> downPosition, bool dragged = false);
}
