/*
 * Finds and starts the bridge application: forPort pairs a port with the default application,
 * whose folder a build-time definition may fix, and launchBridgeApplication checks that file
 * before starting it detached.
 */
#include "hosting/BridgeLauncher.h"

#include "hosting/DetachedLaunch.h"

#include <unistd.h>

BridgeEndpoint BridgeEndpoint::forPort (int port)
{
    BridgeEndpoint e;
    e.port = port;
    e.application = defaultApplication();
    return e;
}

juce::File BridgeEndpoint::defaultApplication()
{
   #ifdef QUILLARBOR_BRIDGE_APP_DIR
    juce::File folder (QUILLARBOR_BRIDGE_APP_DIR);
   #else
    auto folder = juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory).getChildFile ("VOLQ");
   #endif
    return folder.getChildFile ("Brondel");
}

bool launchBridgeApplication (const juce::File& application, int port)
{
    const auto path = application.getFullPathName().toStdString();

    // access tests execute permission for this process's real user.
    if (! application.existsAsFile() || ::access (path.c_str(), X_OK) != 0)
        return false;

    return launchDetached ({ path, std::to_string (port) });
}
