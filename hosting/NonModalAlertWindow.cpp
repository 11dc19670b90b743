// The library's X declarations (for window manager requests), with the
// configuration the library itself is built with.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#ifndef JUCE_USE_XSHM
 #define JUCE_USE_XSHM 0
#endif

#include "hosting/NonModalAlertWindow.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

void NonModalAlertWindow::show (juce::Component* relativeTo, std::function<void (int)> onResult, bool deleteWhenDone)
{
    callback = std::move (onResult);
    deleteAfterwards = deleteWhenDone;
    finished = false;

    // The buttons end the modal state they would have entered: here they end the window.
    for (auto* child : getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            button->onClick = [this, button] { finish (button->getCommandID()); };

    // Over the editor (the library alone would centre it on the screen, or
    // on a window of the host's), placed before its native window is made so
    // the window manager maps it there and never sees another place first.
    anchor = editorAround (relativeTo);
    centreAroundComponent (anchor.getComponent(), getWidth(), getHeight());

    // Always on top is set before the window has its native peer (setting it
    // afterwards makes the native window again).
    if (! isOnDesktop())
    {
        setAlwaysOnTop (true);
        addToDesktop (getDesktopWindowStyleFlags());
    }

    setWantsKeyboardFocus (firstTextField() != nullptr);
    setVisible (true);
    toFront (true);

    if (auto* field = firstTextField())
        field->grabKeyboardFocus();
}

juce::TextEditor* NonModalAlertWindow::firstTextField() const
{
    for (auto* child : getChildren())
        if (auto* editor = dynamic_cast<juce::TextEditor*> (child))
            return editor;

    return nullptr;
}

// The window takes the focus when the window manager gives it the X focus,
// which comes after show() (a focus grab before the window is mapped is lost).
void NonModalAlertWindow::focusGained (FocusChangeType)
{
    if (auto* field = firstTextField(); field != nullptr && field->isShowing())
        field->grabKeyboardFocus();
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

    handFocusBackBeforeClosing (*this, anchor.getComponent());
    setVisible (false);

    // Deleted after the click or key that ended it has been handled.
    juce::Component::SafePointer<NonModalAlertWindow> self (this);
    auto done = std::move (callback);

    const bool deleteNow = deleteAfterwards;

    if (done)
        done (result);

    if (deleteNow)
        juce::MessageManager::callAsync ([self] { delete self.getComponent(); });
}

NonModalAlertWindow* NonModalAlertWindow::showBox (juce::MessageBoxIconType icon, const juce::String& title,
                                                   const juce::String& message, const juce::StringArray& buttons,
                                                   juce::Component* relativeTo, std::function<void (int)> onResult)
{
    auto* box = new NonModalAlertWindow (title, message, icon);

    for (int i = 0; i < buttons.size(); ++i)
        box->addButton (buttons[i], i == 0 ? 1 : 0,
                        i == 0 ? juce::KeyPress (juce::KeyPress::returnKey) : juce::KeyPress (juce::KeyPress::escapeKey));

    box->show (relativeTo, std::move (onResult));
    return box;
}

//==============================================================================
OwnedAlertWindows::~OwnedAlertWindows()
{
    for (auto& box : boxes)
        NonModalAlertWindow::dismissNow (box);
}

NonModalAlertWindow* OwnedAlertWindows::show (juce::MessageBoxIconType icon, const juce::String& title,
                                              const juce::String& message, const juce::StringArray& buttons,
                                              juce::Component* relativeTo, std::function<void (int)> onResult)
{
    boxes.erase (std::remove_if (boxes.begin(), boxes.end(), [] (const auto& box) { return box.getComponent() == nullptr; }), boxes.end());

    auto* box = NonModalAlertWindow::showBox (icon, title, message, buttons, relativeTo, std::move (onResult));
    boxes.emplace_back (box);
    return box;
}

//==============================================================================
juce::Component* editorAround (juce::Component* component)
{
    if (component != nullptr)
    {
        if (auto* editor = component->findParentComponentOfClass<juce::AudioProcessorEditor>())
            return editor;

        return component->getTopLevelComponent();
    }

    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
    {
        auto* top = desktop.getComponent (i);

        if (top == nullptr || ! top->isShowing())
            continue;

        if (dynamic_cast<juce::AudioProcessorEditor*> (top) != nullptr)
            return top;

        for (auto* child : top->getChildren())
            if (dynamic_cast<juce::AudioProcessorEditor*> (child) != nullptr)
                return child;
    }

    return nullptr;
}

juce::PopupMenu::Options menuOptionsInside (juce::Component& source)
{
    return juce::PopupMenu::Options().withParentComponent (editorAround (&source));
}

void handFocusBackBeforeClosing (juce::Component& closing, juce::Component* editor)
{
    auto* peer = closing.getPeer();

    if (editor != nullptr && editor->isShowing() && peer != nullptr && peer->isFocused())
        editor->grabKeyboardFocus();
}

//==============================================================================
namespace
{
// Asks the window manager to add or remove states of one of our windows
// (the extended window manager hints' _NET_WM_STATE request).
void changeWindowState (juce::Component& window, bool add, const char* stateName)
{
   #if JUCE_LINUX || JUCE_BSD
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    auto* peer = window.getPeer();

    if (display == nullptr || peer == nullptr)
        return;

    auto* x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;

    XClientMessageEvent message {};
    message.type = ClientMessage;
    message.display = display;
    message.window = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    message.message_type = x->xInternAtom (display, "_NET_WM_STATE", False);
    message.format = 32;
    message.data.l[0] = add ? 1 : 0;
    message.data.l[1] = (long) x->xInternAtom (display, stateName, False);
    message.data.l[3] = 1;   // a normal application

    x->xSendEvent (display, x->xRootWindow (display, x->xDefaultScreen (display)), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, (XEvent*) &message);
   #else
    juce::ignoreUnused (window, add, stateName);
   #endif
}

// Our always-on-top windows other than the dialogs and the menu's own, kept
// below the host's windows while this lives.
class LoweredWindows
{
public:
    explicit LoweredWindows (juce::Component* menuParent)
    {
        auto& desktop = juce::Desktop::getInstance();
        auto* menuWindow = menuParent != nullptr ? menuParent->getTopLevelComponent() : nullptr;

        for (int i = 0; i < desktop.getNumComponents(); ++i)
        {
            auto* window = desktop.getComponent (i);

            if (window == nullptr || window == menuWindow || ! window->isAlwaysOnTop() || ! window->isVisible()
                || dynamic_cast<juce::AlertWindow*> (window) != nullptr || window->getPeer() == nullptr)
                continue;

            changeWindowState (*window, false, "_NET_WM_STATE_ABOVE");
            changeWindowState (*window, true, "_NET_WM_STATE_BELOW");
            lowered.emplace_back (window);
        }
    }

    ~LoweredWindows()
    {
        for (auto& window : lowered)
            if (auto* w = window.getComponent(); w != nullptr && w->getPeer() != nullptr)
            {
                changeWindowState (*w, false, "_NET_WM_STATE_BELOW");
                changeWindowState (*w, true, "_NET_WM_STATE_ABOVE");
            }
    }

private:
    std::vector<juce::Component::SafePointer<juce::Component>> lowered;
};
} // namespace

void showMenuOverOurWindows (juce::PopupMenu& menu, const juce::PopupMenu::Options& options, std::function<void (int)> onResult)
{
    auto lowered = std::make_shared<LoweredWindows> (options.getParentComponent());

    menu.showMenuAsync (options, [lowered, onResult = std::move (onResult)] (int result) mutable
    {
        lowered.reset();

        if (onResult)
            onResult (result);
    });
}
