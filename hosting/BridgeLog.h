#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <memory>
#include <mutex>

// The bridge log: an optional text file of diagnostic lines written by the
// bridge, the bridged formats and the out-of-process scan client. It is
// switched on by the bridge settings file (key "writeBridgeLogs"), which is
// only ever read, or directly through setBridgeLogEnabled.
//
// Linux locations: ~/.config/VOLQ/BridgePluginManager.settings and
// ~/.config/VOLQ/BridgePluginLog.txt.

// Writes one line (milliseconds since 1970, a blank, the text, CR LF) to the
// bridge log while the switch is on; does nothing else otherwise. Any thread.
void writeBridgeLog (const juce::String& text);

// The process-wide switch, off at load. Readable and settable from any thread.
bool isBridgeLogEnabled() noexcept;
void setBridgeLogEnabled (bool shouldBeEnabled) noexcept;

// Options of the bridge settings file ("BridgePluginManager.settings" in the
// "VOLQ" settings folder, XML, saved 3000 ms after a change).
juce::PropertiesFile::Options bridgeSettingsOptions();
juce::File bridgeSettingsFile();

// Reads "writeBridgeLogs" (default false) from the bridge settings file. A
// missing, unreadable or malformed file (invalid UTF-8 included) reads false.
bool readBridgeLogSetting();

// Sets the switch from the settings file, as every bridged instance does when
// it is made; returns the new value.
bool applyBridgeLogSetting();

// The process-wide log file.
juce::File bridgeLogFile();

// Size the log is trimmed to when it is opened: its last 128 KB.
constexpr juce::int64 bridgeLogSizeLimit = 128 * 1024;

// One log file, opened (trimmed, then given its header) by the first line
// written to it. The process-wide log is one of these; tests make their own.
class BridgeLogFile
{
public:
    explicit BridgeLogFile (juce::File file);
    ~BridgeLogFile();

    // Appends one line; opens the file first when this is the first line.
    // Exactly one opening even when several threads write their first lines
    // at once. Any thread.
    void write (const juce::String& text);

    const juce::File& getFile() const noexcept { return file; }

    // The welcome text written in the header: "Welcome to v." and the version.
    static juce::String welcomeText();

    // The line as written, without its CR LF: time, a blank, the text.
    static juce::String formatLine (juce::int64 millisSince1970, const juce::String& text);

private:
    juce::FileLogger& logger();

    const juce::File file;
    std::mutex openLock;   // lock order: innermost
    std::atomic<juce::FileLogger*> openLogger { nullptr };
    std::unique_ptr<juce::FileLogger> ownedLogger;

    JUCE_DECLARE_NON_COPYABLE (BridgeLogFile)
};
