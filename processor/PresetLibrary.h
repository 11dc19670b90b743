#pragma once

#include <juce_events/juce_events.h>
#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <memory>

// A processor's copy of the user-preset list ("PRESETS") and the operations on
// the list kept in the process-wide preset store. Every change runs on the list
// as the file holds it now (another processor of any process may have written
// it) and is written at once. While listening, the copy is read again 500 ms
// after the store changes. Message thread.
class PresetLibrary : private juce::ChangeListener,
                      private juce::Timer
{
public:
    PresetLibrary() = default;
    ~PresetLibrary() override;

    // The store's list, or (when it has none) a list of the one preset that
    // makeBlankPreset gives, named "Blank state".
    void load (const std::function<std::unique_ptr<juce::XmlElement>()>& makeBlankPreset);

    // Follow the store's changes (the caller holds the message manager's lock), and stop.
    void startListening();
    void stopListening();
    // The delay after which the copy is read again; 0 when no refresh is pending.
    int getRefreshDelayMs() const noexcept { return getTimerInterval(); }

    // The copy; null before load.
    const juce::XmlElement* getList() const noexcept { return list.get(); }

    // The named preset as the store file holds it now; null when there is none.
    const juce::XmlElement* reloadAndFind (const juce::String& name);

    // edit runs on the stored list (this copy when the file has none) and
    // returns whether it changed it; the list is then written at once. True
    // when a change was written.
    bool change (const std::function<bool (juce::XmlElement&)>& edit);
    // Writes this copy only when the store holds no list yet.
    void writeUnstored();

    static bool isUsableName (const juce::String& name);

    bool rename (const juce::String& oldName, const juce::String& newName);
    void setCategory (const juce::String& name, const juce::String& category);
    void remove (const juce::String& name);

    // Writes preset (named already): add never replaces, replace never adds;
    // a replaced preset keeps its category, an added one takes category when not empty.
    enum class Write { add, replace, replaceOrAdd };
    bool write (const juce::XmlElement& preset, const juce::String& category, Write how);

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;
    // Takes the store's list as the copy (kept when the store has none).
    void refresh();

    std::unique_ptr<juce::XmlElement> list;

    JUCE_DECLARE_NON_COPYABLE (PresetLibrary)
};
