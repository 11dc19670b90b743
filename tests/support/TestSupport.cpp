#include "support/TestSupport.h"

#include <atomic>
#include <memory>

juce::File testing_support::outputDirectory()
{
    juce::File dir (QUILLARBOR_TEST_OUTPUT_DIR);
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
    auto delivered = std::make_shared<std::atomic<bool>> (false);

    if (! juce::MessageManager::callAsync ([delivered] { *delivered = true; }))
        return false;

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

    if (! written || ! temporary.overwriteTargetFileWithTemporary())
        file.deleteFile();

    return file;
}

juce::MouseEvent testing_support::mouseEventOn (juce::Component& component, juce::Point<float> position, juce::ModifierKeys mods,
                                                juce::Point<float> downPosition, bool dragged)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &component, &component, now, downPosition, now, 1, dragged);
}
