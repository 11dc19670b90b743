#include "hosting/NonModalAlertWindow.h"

void NonModalAlertWindow::show (juce::Component* relativeTo, std::function<void (int)> onResult)
{
    callback = std::move (onResult);

    // The buttons end the modal state they would have entered: here they end the window.
    for (auto* child : getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            button->onClick = [this, button] { finish (button->getCommandID()); };

    // Always on top is set before the window has its native peer (setting it
    // afterwards makes the native window again).
    setAlwaysOnTop (true);
    centreAroundComponent (relativeTo, getWidth(), getHeight());
    addToDesktop (getDesktopWindowStyleFlags());
    setVisible (true);
    toFront (true);

    for (auto* child : getChildren())
        if (auto* editor = dynamic_cast<juce::TextEditor*> (child))
        {
            editor->grabKeyboardFocus();
            break;
        }
}

void NonModalAlertWindow::dismissNow (juce::Component::SafePointer<NonModalAlertWindow>& window)
{
    if (auto* w = window.getComponent())
    {
        w->finished = true;
        delete w;
    }
    window = nullptr;
}

bool NonModalAlertWindow::keyPressed (const juce::KeyPress& key)
{
    if (key.isKeyCode (juce::KeyPress::escapeKey))
    {
        finish (0);
        return true;
    }

    return juce::AlertWindow::keyPressed (key);
}

void NonModalAlertWindow::userTriedToCloseWindow()
{
    finish (0);
}

void NonModalAlertWindow::finish (int result)
{
    if (finished)
        return;

    finished = true;
    setVisible (false);

    // Deleted after the click or key that ended it has been handled.
    juce::Component::SafePointer<NonModalAlertWindow> self (this);
    auto done = std::move (callback);

    if (done)
        done (result);

    juce::MessageManager::callAsync ([self] { delete self.getComponent(); });
}
