#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// Hands a plain space-key press from a plug-in window to the host
// application's window (the window that shows our main editor), so that the
// host's transport shortcut works while a plug-in window has the focus, and
// gives the focus back to the plug-in window a quarter of a second later.
//
// The platform version is used unless a test installs its own with setCurrent.
class HostKeyHandOver
{
public:
    virtual ~HostKeyHandOver() = default;

    // hostView: the peer that shows the main editor (inside one of the host's
    // windows). pluginWindow: the window that received the key.
    virtual void handOverSpaceKey (juce::ComponentPeer& hostView, juce::Component& pluginWindow) = 0;

    static constexpr int refocusDelayMs = 250;

    // The hand-over in use: the one installed with setCurrent, else the platform's.
    static HostKeyHandOver& current();
    // Installs a hand-over (nullptr: the platform's again). The caller keeps ownership.
    static void setCurrent (HostKeyHandOver* handOver) noexcept;
};

// X11: activates the host's top-level window and, once it has the input focus,
// posts a press and release of the space key through the XTest extension, and
// activates the plug-in window again after refocusDelayMs (nothing happens when
// it was closed meanwhile). A host window that cannot take the focus (not
// viewable) gets no key, and keys arriving until the plug-in window is
// activated again are not handed over.
class X11HostKeyHandOver : public HostKeyHandOver
{
public:
    X11HostKeyHandOver();
    ~X11HostKeyHandOver() override;

    void handOverSpaceKey (juce::ComponentPeer& hostView, juce::Component& pluginWindow) override;

    // False when no display could be opened or the server lacks XTest; the
    // hand-over then does nothing.
    bool isAvailable() const noexcept;

    // Space keys posted to host windows so far.
    int numKeysPosted = 0;

private:
    struct Connection;
    std::shared_ptr<Connection> connection;
};
