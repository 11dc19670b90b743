// The library's X declarations (for window manager requests), with the
// configuration the library itself is built with.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#ifndef JUCE_USE_XSHM
 #define JUCE_USE_XSHM 0
#endif

#include "hosting/NonModalAlertWindow.h"

#if JUCE_LINUX || JUCE_BSD
 #include <X11/Xatom.h>
#endif

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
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
    // on a window of the host's), placed before its native window is mapped so
    // the window manager maps it there and never sees another place first.
    anchor = editorAround (relativeTo);
    centreAroundComponent (anchor.getComponent(), getWidth(), getHeight());

    // The library's alert window is on the desktop from its construction (over
    // every window when any window of the library's is always on top); the tie
    // to the host's window is told before the window is mapped.
    if (isAlwaysOnTop())
        setAlwaysOnTop (false);

    if (! isOnDesktop())
        addToDesktop (getDesktopWindowStyleFlags());

    keepOverHostWindow (*this, anchor.getComponent());

    setWantsKeyboardFocus (fieldToFocus() != nullptr);
    setVisible (true);
    paintAtItsPlace (*this);

    // The keyboard focus comes with the library's focus event (focusGained),
    // never before: a component given the focus while that event is still
    // pending keeps it when the host takes the X focus meanwhile (the library
    // then ignores the window's focus events), and keys the host passes to our
    // editor's window go to it, those the host keeps (space) nowhere.
    focusChecks = 0;
    focusRequests = 0;
    askForFocus();
    startTimer (focusCheckIntervalMs);
}

void NonModalAlertWindow::askForFocus()
{
    ++focusRequests;
    toFront (false);   // asks the window manager to activate the window

    if (auto* peer = getPeer())
        peer->grabFocus();   // without a window manager: once the window is viewable
}

// Until the window has had the X focus and, with it, the keyboard focus: asked
// again while it is viewable without the X focus (a host may take it back as
// the window appears), a few times within a bounded number of checks. Once it has had
// them, a window the user activates later keeps the focus.
void NonModalAlertWindow::timerCallback()
{
    auto* peer = getPeer();

    if (finished || peer == nullptr || ! isVisible() || (peer->isFocused() && hasKeyboardFocus (true))
        || ++focusChecks > maxFocusChecks || focusRequests > maxFocusRequests)
    {
        stopTimer();
        return;
    }

    // Once the window manager has mapped it: a request before that only repeats the first.
    if (! peer->isFocused() && isOnScreen (this))
        askForFocus();
}

juce::TextEditor* NonModalAlertWindow::fieldToFocus() const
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
    if (auto* field = fieldToFocus(); field != nullptr && field->isShowing())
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
    stopTimer();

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
    auto* box = NonModalAlertWindow::showBox (icon, title, message, buttons, relativeTo, std::move (onResult));
    adopt (box);
    return box;
}

void OwnedAlertWindows::adopt (NonModalAlertWindow* window)
{
    boxes.erase (std::remove_if (boxes.begin(), boxes.end(), [] (const auto& box) { return box.getComponent() == nullptr; }), boxes.end());
    boxes.emplace_back (window);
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
void paintAtItsPlace (juce::Component& window)
{
    if (auto* peer = window.getPeer())
    {
        window.repaint();
        peer->performAnyPendingRepaintsNow();
    }
}

void takeFrontPlace (juce::Component& window)
{
    if (auto* peer = window.getPeer())
        peer->handleBroughtToFront();
}

namespace
{
// The host's window a window of ours is kept over (keepOverHostWindow).
const juce::Identifier hostWindowKey ("keptOverHostWindow");

#if JUCE_LINUX || JUCE_BSD
::Display* libraryDisplay()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    return windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
}

::Window nativeWindowOf (juce::Component& component)
{
    auto* peer = component.getPeer();
    return peer != nullptr ? (::Window) (juce::pointer_sized_uint) peer->getNativeHandle() : 0;
}

// The host's top-level window that holds window: the first of window and its
// ancestors that a window manager manages (it has WM_STATE), else the one just
// below the root. Only windows that hold ours are asked about: they live as
// long as it does.
::Window topLevelWindowHolding (::Display* display, ::Window window)
{
    auto* x = juce::X11Symbols::getInstance();
    const auto wmState = x->xInternAtom (display, "WM_STATE", True);

    for (int depth = 0; window != 0 && depth < 64; ++depth)
    {
        if (wmState != None)
        {
            Atom type = None;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;

            if (x->xGetWindowProperty (display, window, wmState, 0, 0, False, AnyPropertyType, &type, &format, &items, &after, &data) == Success)
            {
                if (data != nullptr)
                    x->xFree (data);

                if (type != None)
                    return window;
            }
        }

        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;

        if (x->xQueryTree (display, window, &root, &parent, &children, &count) == 0)
            return 0;

        if (children != nullptr)
            x->xFree (children);

        if (parent == root)
            return window;

        window = parent;
    }

    return 0;
}

// Calls fn (display, ours, symbols) for window's X window under the library's
// X lock, then sends what it asked for; nothing when the window has none.
template <typename Fn>
void withNativeWindow (juce::Component& window, Fn&& fn)
{
    auto* display = libraryDisplay();
    const auto ours = nativeWindowOf (window);

    if (display == nullptr || ours == 0)
        return;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    auto* x = juce::X11Symbols::getInstance();
    fn (display, ours, x);
    x->xFlush (display);
}

void sendToWindowManager (::Display* display, ::Window window, const char* messageName, long a, long b, long c)
{
    auto* x = juce::X11Symbols::getInstance();
    XClientMessageEvent message {};
    message.type = ClientMessage;
    message.display = display;
    message.window = window;
    message.message_type = x->xInternAtom (display, messageName, False);
    message.format = 32;
    message.data.l[0] = a;
    message.data.l[1] = b;
    message.data.l[2] = c;

    x->xSendEvent (display, x->xRootWindow (display, x->xDefaultScreen (display)), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, (XEvent*) &message);
}
#endif

// Makes one of our windows transient for the host's window (or no longer
// transient) and, when it is shown, asks the window manager to stack it right
// above or below sibling (the host's window or one of ours).
void stackAgainst (juce::Component& window, juce::int64 host, bool transient, juce::int64 sibling, bool above)
{
   #if JUCE_LINUX || JUCE_BSD
    withNativeWindow (window, [&] (::Display* display, ::Window ours, juce::X11Symbols* x)
    {
        auto hostWindow = (::Window) host;

        if (transient)
            x->xChangeProperty (display, ours, XA_WM_TRANSIENT_FOR, XA_WINDOW, 32, PropModeReplace, (unsigned char*) &hostWindow, 1);
        else
            x->xDeleteProperty (display, ours, XA_WM_TRANSIENT_FOR);

        // Source 2: a pager's request, which a window manager carries out as asked.
        if (window.isVisible())
            sendToWindowManager (display, ours, "_NET_RESTACK_WINDOW", 2, (long) sibling, above ? Above : Below);
    });
   #else
    juce::ignoreUnused (window, host, transient, sibling, above);
   #endif
}

// The host's top-level window that holds editor; 0 when it is not on the screen.
juce::int64 hostWindowHolding (juce::Component* editor)
{
    juce::int64 host = 0;
   #if JUCE_LINUX || JUCE_BSD
    if (editor != nullptr && editor->isShowing())
        withNativeWindow (*editor, [&] (::Display* display, ::Window ours, juce::X11Symbols*)
        {
            host = (juce::int64) topLevelWindowHolding (display, ours);
        });
   #else
    juce::ignoreUnused (editor);
   #endif
    return host;
}

// Our windows kept over a host's window, bottom to top as the library lists
// them (it lists a window in front when it is raised through it or clicked).
std::vector<juce::Component*> windowsKeptOverHosts()
{
    std::vector<juce::Component*> windows;
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = desktop.getComponent (i); window != nullptr && window->getPeer() != nullptr
                                                     && (juce::int64) window->getProperties()[hostWindowKey] != 0)
            windows.push_back (window);

    return windows;
}

// Ties windows of ours (bottom to top) to host; those shown are stacked right
// above it in that order and put in front in the library's list in that order.
void tieTo (const std::vector<juce::Component*>& windows, juce::int64 host)
{
    auto sibling = host;

    for (auto* window : windows)
    {
        window->getProperties().set (hostWindowKey, host);
        stackAgainst (*window, host, true, sibling, true);

        if (window->isVisible())
        {
            if (auto* peer = window->getPeer())
                sibling = (juce::int64) (juce::pointer_sized_uint) peer->getNativeHandle();

            takeFrontPlace (*window);
        }
    }
}

// Our windows kept over the host's (keepOverHostWindow) other than the menu's
// own, put below the host's window that holds the menu (or the one each is
// kept over) while this lives. A window manager keeps a transient window
// above the one it is transient for, so that tie is undone meanwhile.
class LoweredWindows
{
public:
    explicit LoweredWindows (juce::Component* menuParent)
    {
        auto* menuWindow = menuParent != nullptr ? menuParent->getTopLevelComponent() : nullptr;
        const auto menuHost = hostWindowHolding (menuParent);

        for (auto* window : windowsKeptOverHosts())
        {
            if (window == menuWindow || ! window->isVisible())
                continue;

            const auto host = (juce::int64) window->getProperties()[hostWindowKey];
            const auto below = menuHost != 0 ? menuHost : host;
            stackAgainst (*window, host, false, below, false);
            lowered.emplace_back (window);
        }

        // The window that shows the menu takes the points where ours lay.
        if (menuWindow != nullptr)
            takeFrontPlace (*menuWindow);
    }

    ~LoweredWindows()
    {
        // Back over the host's window each is kept over, in the order they had.
        std::map<juce::int64, std::vector<juce::Component*>> byHost;

        for (auto& window : lowered)
            if (auto* w = window.getComponent(); w != nullptr && w->getPeer() != nullptr)
                byHost[(juce::int64) w->getProperties()[hostWindowKey]].push_back (w);

        for (auto& [host, windows] : byHost)
            tieTo (windows, host);
    }

private:
    std::vector<juce::Component::SafePointer<juce::Component>> lowered;
};
} // namespace

void keepOverHostWindow (const std::vector<juce::Component*>& windows, juce::Component* editor)
{
    const auto host = hostWindowHolding (editor);

    if (host == 0)
        return;

    std::vector<juce::Component*> tied;

    for (auto* window : windows)
        if (window != nullptr && window->getPeer() != nullptr && window != editor->getTopLevelComponent())
            tied.push_back (window);

    tieTo (tied, host);
}

bool isOnScreen (juce::Component* editor)
{
    if (editor == nullptr || ! editor->isShowing())
        return false;

   #if JUCE_LINUX || JUCE_BSD
    bool viewable = false;

    withNativeWindow (*editor, [&] (::Display* display, ::Window ours, juce::X11Symbols* x)
    {
        XWindowAttributes attributes {};
        viewable = x->xGetWindowAttributes (display, ours, &attributes) != 0 && attributes.map_state == IsViewable;
    });

    return viewable;
   #else
    return true;
   #endif
}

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
