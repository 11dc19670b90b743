/*
 * Gives tests their folders, the message-loop pumping, PNG snapshots, pixel counting, alert-window
 * handling and made-up plug-in descriptions and mouse events. The pumping helpers build on each
 * other and run on the message thread: pumpMessages ends with deliverPendingMessages, which posts
 * a marker and waits for it with pumpUntil. closeAlertWindows finds windows with openAlertWindows
 * and then waits with pumpUntil until none is left.
 */
#include "support/TestSupport.h"

#include <atomic>
#include <memory>

juce::File testing_support::outputDirectory()
{
    juce::File dir (QUILLARBOR_TEST_OUTPUT_DIR);
    // Created on each call so a caller can write into it at once; a folder that already exists is
    // kept.
    dir.createDirectory();
    return dir;
}

juce::File testing_support::pluginDirectory()
{
    return juce::File (QUILLARBOR_PLUGIN_DIR);
}

void testing_support::pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    // However slow the machine, what was posted before this call has been delivered.
    deliverPendingMessages (60000);
}

bool testing_support::pumpUntil (const std::function<bool()>& predicate, int timeoutMilliseconds)
{
    auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;

    while (! predicate())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return predicate();

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

bool testing_support::deliverPendingMessages (int timeoutMilliseconds)
{
    // The flag is shared rather than a stack variable because the posted callback can still run
    // after a timeout has returned from this function.
    auto delivered = std::make_shared<std::atomic<bool>> (false);

    if (! juce::MessageManager::callAsync ([delivered] { *delivered = true; }))
        return false;

    // Messages are delivered in order, so once the marker has run, everything posted before it has
    // run too.
    return pumpUntil ([&] { return delivered->load(); }, timeoutMilliseconds);
}

juce::File testing_support::writeSnapshot (juce::Component& component, const juce::String& fileName)
{
    auto image = component.createComponentSnapshot (component.getLocalBounds());
    auto file = outputDirectory().getChildFile (fileName);

    // Replaced whole: a run of the same case in another process may be reading it.
    juce::TemporaryFile temporary (file);
    juce::PNGImageFormat png;
    bool written = false;

    if (auto stream = temporary.getFile().createOutputStream())
    {
        written = png.writeImageToStream (image, *stream);
        stream->flush();
        written = written && stream->getStatus().wasOk();
    }

    // On any failure the target is deleted, so no picture from an earlier run is left behind; the
    // returned file then does not exist.
    if (! written || ! temporary.overwriteTargetFileWithTemporary())
        file.deleteFile();

    return file;
}

float testing_support::shareOf (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    int hits = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            hits += image.getPixelAt (x, y) == colour ? 1 : 0;

    // Example: a 10 by 4 area with 10 exactly matching pixels gives 10 / 10 / 4 = 0.25; an empty
    // area gives 0 instead of dividing by zero.
    return area.isEmpty() ? 0.0f : (float) hits / (float) area.getWidth() / (float) area.getHeight();
}

std::vector<juce::AlertWindow*> testing_support::openAlertWindows()
{
    std::vector<juce::AlertWindow*> result;
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
            result.push_back (alert);
    return result;
}

void testing_support::closeAlertWindows()
{
    // As the window's close button: the library's boxes and our non-modal ones answer 0.
    for (auto* alert : openAlertWindows())
        static_cast<juce::Component*> (alert)->userTriedToCloseWindow();
    // Waits up to 20 s; whether every window closed is not reported.
    pumpUntil ([] { return openAlertWindows().empty(); }, 20000);
}

juce::PluginDescription testing_support::internalDescription (const juce::String& name)
{
    juce::PluginDescription description;
    description.name = name;
    // The name also serves as the identifier.
    description.fileOrIdentifier = name;
    description.pluginFormatName = "Internal";
    return description;
}

juce::MouseEvent testing_support::mouseEventOn (juce::Component& component, juce::Point<float> position, juce::ModifierKeys mods,
                                                juce::Point<float> downPosition, bool dragged)
{
    // The event and its mouse-down share one timestamp, with a click count of 1.
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &component, &component, now, downPosition, now, 1, dragged);
}
