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
    file.deleteFile();

    juce::PNGImageFormat png;
    if (auto stream = file.createOutputStream())
        png.writeImageToStream (image, *stream);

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
