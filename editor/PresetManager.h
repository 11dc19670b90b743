#pragma once

// The "User presets" tab: browses the presets of the process-wide preset store
// by category, loads a preset on click and changes presets through the
// processor's preset operations. It owns no preset data: every query reads the
// store afresh, and every store change refreshes every open browser.
#include <juce_gui_basics/juce_gui_basics.h>

#include "hosting/NonModalAlertWindow.h"
#include "processor/StoreKeys.h"

class QuillarborFilter;

class PresetManager : public juce::Component,
                      public juce::Button::Listener,
                      public juce::ChangeListener
{
public:
    explicit PresetManager (QuillarborFilter& processor);
    ~PresetManager() override;

    void resized() override;
    void buttonClicked (juce::Button*) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    //==============================================================================
    class PresetListBoxModel : public juce::ListBoxModel
    {
    public:
        PresetListBoxModel (juce::PropertiesFile& presetProperties, PresetManager& owner);

        int getNumRows() override;
        void paintListBoxItem (int rowNumber, juce::Graphics&, int width, int height, bool rowIsSelected) override;
        void listBoxItemClicked (int row, const juce::MouseEvent&) override;

        // The row's text as the list shows it; empty beyond the end or without stored presets.
        juce::String getRowText (int row);
        // Refills categories from the store (kept as they are when it holds no presets).
        void rebuildCategories();

        // Preset rows start after the category rows at the top level and after
        // the back row inside a category.
        bool isPresetRow (int row) const;

        // The preset row menu for a category list: rename, resave, delete and,
        // when there are categories, "Set category..." (ids as presetMenuIds).
        static juce::PopupMenu createPresetMenu (const juce::StringArray& categories);

        juce::PropertiesFile& presetProperties;
        PresetManager& owner;
        juce::StringArray categories;
        juce::String currentCategory;

    private:
        // The presets of the current view, in store order (null: nothing stored).
        juce::Array<const juce::XmlElement*> presetsInView (const juce::XmlElement& stored) const;
    };

    // Item ids of the preset row menu.
    enum PresetMenuIds
    {
        renameItem = 1,
        resaveItem = 2,
        deleteItem = 3,
        noCategoryItem = 4,
        firstCategoryItem = 5
    };

    //==============================================================================
    // What a preset row menu does. The preset's name and the category list are
    // those of the moment the menu opened, so a store change made meanwhile by
    // another instance cannot redirect the action to another preset.
    void handlePresetMenuResult (int itemId, const juce::String& presetName, const juce::StringArray& categoriesAtOpen);

    // Dialogs. Each one captures what it acts on when it opens.
    void showRenameDialog (const juce::String& presetName);
    void showSaveNewPresetDialog();
    void showNewCategoryDialog();

    // What the dialogs do on OK; false (and the reason in statusLabel) when refused.
    bool renamePreset (const juce::String& oldName, const juce::String& newName);
    bool saveNewPreset (const juce::String& name, const juce::String& category);
    bool makeCategory (const juce::String& name);

    // Shows the category (empty: the top level) from its first row.
    void showCategory (const juce::String& category);
    // Store change: categories and rows anew, same view.
    void refresh();

    // Categories made with "New category" that no preset carries yet, from the
    // store's "presetCategories" key (ignored by everything else that reads the store).
    juce::StringArray readEmptyCategories() const;

    static constexpr const char* emptyCategoriesKey = store_keys::emptyPresetCategories;
    static constexpr const char* noCategoryText = "No category";
    static constexpr int buttonHeight = 20;
    static constexpr int buttonGap = 3;

    //==============================================================================
    juce::ListBox presetListBox;
    std::unique_ptr<PresetListBoxModel> listModel;
    juce::TextButton saveNewPresetButton;
    juce::TextButton newCategoryButton;
    QuillarborFilter& processor;

    // Why the last save, rename or new category was refused; empty otherwise.
    juce::Label statusLabel;
    // The last preset row menu shown, as it was shown.
    std::unique_ptr<juce::PopupMenu> presetMenu;
    // The open dialog (rename, save new preset, new category), deleted when
    // dismissed or with the browser. Never modal: a host may close the editor
    // while it is open.
    juce::Component::SafePointer<NonModalAlertWindow> activeDialog;

private:
    int shownNoticeSerial = 0;

    // One change of the made categories, on the store file's current content:
    // change gets them and the stored preset list (null when none) and returns
    // the new ones; they are written at once when they differ.
    juce::Result changeEmptyCategories (const std::function<juce::StringArray (juce::StringArray, const juce::XmlElement*)>& change);
    // Drops the made categories that some preset carries now.
    void pruneEmptyCategories();
    void setStatus (const juce::String& text);
    // Shows, once, that the preset store's file was set aside (ProcessStores' notice).
    void showSetAsideNotice();
    void openDialog (std::unique_ptr<NonModalAlertWindow> dialog, std::function<void (PresetManager&, juce::AlertWindow&)> onOk);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetManager)
};
