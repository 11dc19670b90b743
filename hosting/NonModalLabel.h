#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// An editable label that is not modal while it is being edited.
//
// juce::Label enters modal state when its text editor opens. JUCE's VST 2
// wrapper, asked to close the editor (effEditClose) while any component is
// modal, only defers the deletion to a timer that runs on the host's editor
// idle calls, which stop with the close: the editor then outlives the host's
// window and is deleted into it later (X errors, fatal in GTK hosts). This
// label leaves modal state as soon as its editor opens and keeps what the
// modal state gave: a click anywhere outside it ends the edit.
class NonModalLabel : public juce::Label
{
public:
    using juce::Label::Label;
    ~NonModalLabel() override;

protected:
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void focusGained (FocusChangeType) override;
    void textEditorFocusLost (juce::TextEditor&) override;

private:
    struct ClickOutside : juce::MouseListener
    {
        explicit ClickOutside (NonModalLabel& l) : label (l) {}
        void mouseDown (const juce::MouseEvent&) override;
        NonModalLabel& label;
    };

    // The focus handed by the window to another component while the edit is open.
    struct FocusWatch : juce::FocusChangeListener
    {
        explicit FocusWatch (NonModalLabel& l) : label (l) {}
        void globalFocusChanged (juce::Component*) override;
        NonModalLabel& label;
    };

    void leaveModalState();
    void watchClicks (bool);

    ClickOutside clickOutside { *this };
    FocusWatch focusWatch { *this };
    bool watchingClicks = false, editorLostFocus = false;
};
