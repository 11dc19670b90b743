#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

// A menu as a table of commands: each row an id, its text, whether it is
// enabled and what it does. The table builds the PopupMenu that is shown and
// runs the item the user chose, so each item is written in one place. A row
// may also be a separator, or a block of items made elsewhere (the plug-in
// list as a menu) whose chosen ids go to one chooser.
//
// Args are what every action is given when it runs (e.g. the point a panel
// menu was opened at).
template <typename... Args>
class CommandTable
{
public:
    using Action = std::function<void (Args...)>;
    using Chooser = std::function<void (int itemId, Args...)>;

    void add (int id, const juce::String& text, Action action, bool enabled = true)
    {
        jassert (id != 0 && findCommand (id) == nullptr);
        Row row;
        row.id = id;
        row.text = text;
        row.enabled = enabled;
        row.action = std::move (action);
        rows.push_back (std::move (row));
    }

    void addSeparator()
    {
        Row row;
        row.kind = Row::separator;
        rows.push_back (std::move (row));
    }

    // Every item of items, shown as they are (submenus included); a chosen one
    // is handed to chooser with its id.
    void addItemsOf (const juce::PopupMenu& items, Chooser chooser)
    {
        Row row;
        row.kind = Row::itemBlock;
        row.block = items;
        row.chooser = std::move (chooser);
        rows.push_back (std::move (row));
    }

    juce::PopupMenu createMenu() const
    {
        juce::PopupMenu menu;

        for (auto& row : rows)
        {
            if (row.kind == Row::separator)
                menu.addSeparator();
            else if (row.kind == Row::itemBlock)
                for (juce::PopupMenu::MenuItemIterator it (row.block); it.next();)
                    menu.addItem (it.getItem());
            else
                menu.addItem (row.id, row.text, row.enabled);
        }

        return menu;
    }

    // Runs the enabled item with this id; false when no such item is shown
    // (0, a dismissed menu, is never one).
    bool perform (int itemId, Args... args) const
    {
        if (itemId == 0)
            return false;

        if (auto* row = findCommand (itemId))
        {
            if (! row->enabled || row->action == nullptr)
                return false;

            row->action (args...);
            return true;
        }

        for (auto& row : rows)
            if (row.kind == Row::itemBlock && row.chooser != nullptr)
                if (auto* item = findIn (row.block, [itemId] (auto& i) { return i.itemID == itemId; }); item != nullptr && item->isEnabled)
                {
                    row.chooser (itemId, args...);
                    return true;
                }

        return false;
    }

    // The id of the first item shown with this text (blocks and their
    // submenus included), or 0.
    int idOf (juce::StringRef text) const
    {
        for (auto& row : rows)
        {
            if (row.kind == Row::command && row.text == text)
                return row.id;

            if (row.kind == Row::itemBlock)
                if (auto* item = findIn (row.block, [text] (auto& i) { return i.text == text; }))
                    return item->itemID;
        }

        return 0;
    }

    // The number of top-level items shown, separators not counted.
    int numItems() const
    {
        int count = 0;

        for (auto& row : rows)
        {
            if (row.kind == Row::command)
                ++count;
            else if (row.kind == Row::itemBlock)
                for (juce::PopupMenu::MenuItemIterator it (row.block); it.next();)
                    count += it.getItem().isSeparator ? 0 : 1;
        }

        return count;
    }

private:
    struct Row
    {
        enum Kind { command, separator, itemBlock };

        Kind kind = command;
        int id = 0;
        juce::String text;
        bool enabled = true;
        Action action;
        juce::PopupMenu block;
        Chooser chooser;
    };

    const Row* findCommand (int id) const
    {
        for (auto& row : rows)
            if (row.kind == Row::command && row.id == id)
                return &row;

        return nullptr;
    }

    // A choosable item (no separator, no submenu header) of menu or its submenus.
    template <typename Predicate>
    static const juce::PopupMenu::Item* findIn (const juce::PopupMenu& menu, Predicate matches)
    {
        for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        {
            auto& item = it.getItem();

            if (! item.isSeparator && item.subMenu == nullptr && item.itemID != 0 && matches (item))
                return &item;
        }

        return nullptr;
    }

    std::vector<Row> rows;
};
