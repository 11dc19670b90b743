#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <functional>
#include <vector>

// An alert window (buttons, text fields, combo boxes as juce::AlertWindow
// lays them out) that never enters modal state.
//
// JUCE's VST 2 wrapper, asked to close the editor while any component is
// modal, defers the editor's deletion to a timer that stops with the host's
// idle calls: the editor then outlives the host's window (see NonModalLabel).
// This window shows on its own and calls back with the pressed button's
// return value (0 for Escape or the close button); a window made with new
// deletes itself afterwards, and its owner deletes it at once when it goes
// first (dismissNow). A member window is only hidden.
class NonModalAlertWindow : public juce::AlertWindow,
                            private juce::Timer
{
public:
    using juce::AlertWindow::AlertWindow;

    // Shows the window centred over the editor relativeTo lies in (see
    // editorAround), kept over the host's window that holds it like our plug-in
    // windows (keepOverHostWindow) and in front of them, after every button
    // has been added. Its first text field takes the keyboard focus with the
    // window, once the window has the X focus; the window asks for it again
    // while it has not had it yet.
    void show (juce::Component* relativeTo, std::function<void (int)> onResult, bool deleteWhenDone = true);

    // Ends a shown window as if a button with this return value was pressed.
    void dismiss (int result) { finish (result); }

    // A new window with the given buttons (the first returns 1, the second 0,
    // as the library's message boxes do), shown at once.
    static NonModalAlertWindow* showBox (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                                         const juce::StringArray& buttons, juce::Component* relativeTo,
                                         std::function<void (int)> onResult);

    // Deletes a shown window now, without calling back.
    static void dismissNow (juce::Component::SafePointer<NonModalAlertWindow>& window);

    bool keyPressed (const juce::KeyPress& key) override;
    void userTriedToCloseWindow() override;
    void focusGained (FocusChangeType cause) override;

protected:
    // The field that takes the keyboard focus with the window: the first text field.
    virtual juce::TextEditor* fieldToFocus() const;

private:
    void finish (int result);
    void askForFocus();
    void timerCallback() override;

    static constexpr int focusCheckIntervalMs = 100, maxFocusChecks = 50, maxFocusRequests = 5;
    int focusChecks = 0, focusRequests = 0;

    std::function<void (int)> callback;
    juce::Component::SafePointer<juce::Component> anchor;   // the editor it was shown over
    bool finished = false, deleteAfterwards = true;
};

// The plug-in editor a component lies in, else its top-level component; for
// nullptr the first plug-in editor of this process on the screen (nullptr when
// there is none). Our dialogs are centred over it.
juce::Component* editorAround (juce::Component* component);

// Options that show a popup menu as a child of editorAround (source), at the
// mouse. A menu in an X window of its own takes the X focus when an item is
// clicked and, closing, leaves it to the root window: a window manager then
// activates another window, inside a host its main window. Inside the
// editor's window the focus stays where it was.
juce::PopupMenu::Options menuOptionsInside (juce::Component& source);

// menu.showMenuAsync (options, onResult), with our windows kept over the host's
// (keepOverHostWindow) put below the host's window while it is open: a menu
// inside the editor would be hidden under them. The editor holding the menu is
// in front in the library's list meanwhile; afterwards our windows come back
// over the host's window in the order they had, in front again.
void showMenuOverOurWindows (juce::PopupMenu& menu, const juce::PopupMenu::Options& options, std::function<void (int)> onResult);

// Keeps windows of ours (hosted plug-ins' windows, our dialogs; bottom to top)
// over the host's window that holds editor, and below the host's own dialogs:
// the window manager is told each is transient for that window. Windows
// already shown are stacked right above it again, in this order, and take the
// same order in front of the editor in the library's list of windows (see
// takeFrontPlace). Without an editor on the screen nothing is changed: such a
// window is an ordinary one until the editor shows (never above every window).
// Not the library's always-on-top flag either: the library takes a window with
// that flag for the topmost wherever it is stacked, and the editor's rows
// beneath one would get no mouse. A window not yet shown is tied between
// addToDesktop and showing it.
void keepOverHostWindow (const std::vector<juce::Component*>& windows, juce::Component* editor);
inline void keepOverHostWindow (juce::Component& window, juce::Component* editor) { keepOverHostWindow (std::vector<juce::Component*> { &window }, editor); }

// Whether editor is on the screen: shown, and its native window viewable (the
// host's window that holds it is mapped, framed where a window manager runs).
bool isOnScreen (juce::Component* editor);

// Puts a window of ours in front of the others in the library's list of
// windows. The library takes a point for a window's only when no window after
// it in that list covers the point, wherever the window manager has stacked
// them (it moves a window to the front only when it is clicked, mapped or
// raised through the library): a window raised by the window manager alone
// would get no mouse where one behind it in that list lies.
void takeFrontPlace (juce::Component& window);

// Paints a window that has just been shown, before any event about it is
// handled. The library's first paint of a window moves the native window to
// wherever the component is at that moment (undoing a place the X server may
// invent when the window's image is made). A window manager that reparents a
// new window reports its frame's passing place (the screen's corner) before it
// moves the frame to where the window asked to be: a first paint after that
// report made the passing place final, size hints included.
void paintAtItsPlace (juce::Component& window);

// Gives the keyboard focus to editor when closing (a window of ours about to
// go) holds the X focus. A window manager would otherwise pass the focus on by
// itself, through windows of its own that it destroys meanwhile, while the
// library asks about the window that holds it (an X error).
void handFocusBackBeforeClosing (juce::Component& closing, juce::Component* editor);

// The boxes one owner shows (a member of the owner): each is deleted, without
// calling back, when the owner goes.
class OwnedAlertWindows
{
public:
    OwnedAlertWindows() = default;
    ~OwnedAlertWindows();

    // NonModalAlertWindow::showBox, remembered here.
    NonModalAlertWindow* show (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                               const juce::StringArray& buttons, juce::Component* relativeTo,
                               std::function<void (int)> onResult);

    // A box with one "OK" button, as the library's plain message box has.
    NonModalAlertWindow* showMessage (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                                      juce::Component* relativeTo)
    {
        return show (icon, title, message, { "OK" }, relativeTo, nullptr);
    }

    // A window shown elsewhere, deleted with the others.
    void adopt (NonModalAlertWindow* window);

private:
    std::vector<juce::Component::SafePointer<NonModalAlertWindow>> boxes;

    JUCE_DECLARE_NON_COPYABLE (OwnedAlertWindows)
};
