#pragma once

#include <juce_core/juce_core.h>

#include <optional>

#include <sys/types.h>

// Where the bridge application is and how long the instance waits for it.
// The processor passes its build's port (BuildVariant::bridgePort) to
// forPort(); tests change the port, the application, the time-outs and the
// pipe-name prefix so that they can run side by side.
struct BridgeEndpoint
{
    int port = 8005;
    juce::File application;
    int connectTimeoutMs = 500;
    int connectAttempts = 101;
    int connectRetryPauseMs = 10;
    int replyTimeoutMs = 60000;
    juce::String pipeNamePrefix = "AudioPipe";
    int pipeTimeoutMs = 500;   // deadline of one block's whole exchange
    int sendTimeoutMs = 10000; // deadline of one message frame to leave for the bridge

    // The user the bridge must run as; unset means this process's user.
    std::optional<uid_t> requiredPeerUid;

    // A port (8006 instrument, 8005 effect) and the installed bridge application.
    static BridgeEndpoint forPort (int port);

    // The bridge application's file: "Brondel" in the folder fixed at build
    // time (by default the common application data folder + "VOLQ").
    static juce::File defaultApplication();
};

// Starts the bridge application directly (no shell) with the port as its
// only argument, with no inherited file descriptors. False when the file is
// missing or not executable, or the start failed.
bool launchBridgeApplication (const juce::File& application, int port);
