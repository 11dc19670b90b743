#include "hosting/BridgeLog.h"

#include "graph/SafeFile.h"
#include "graph/SafeXml.h"

namespace
{
std::atomic<bool> bridgeLogEnabled { false };

// The version shown in the log header: the plug-in's version.
constexpr const char* versionText = QUILLARBOR_VERSION;

BridgeLogFile& processBridgeLog()
{
    // Lives until static destruction; never replaced while the process runs.
    static BridgeLogFile log (bridgeLogFile());
    return log;
}
} // namespace

bool isBridgeLogEnabled() noexcept { return bridgeLogEnabled.load (std::memory_order_relaxed); }

void setBridgeLogEnabled (bool shouldBeEnabled) noexcept
{
    bridgeLogEnabled.store (shouldBeEnabled, std::memory_order_relaxed);
}

void writeBridgeLog (const juce::String& text)
{
    if (! isBridgeLogEnabled())
        return;

    processBridgeLog().write (text);
}

juce::PropertiesFile::Options bridgeSettingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "BridgePluginManager";
    options.filenameSuffix = "settings";
   #if JUCE_LINUX || JUCE_BSD
    options.folderName = ".config/VOLQ";
   #else
    options.folderName = "VOLQ";
   #endif
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

juce::File bridgeSettingsFile() { return bridgeSettingsOptions().getDefaultFile(); }

bool readBridgeLogSetting()
{
    auto file = bridgeSettingsFile();

    // The library's properties parser is not safe on arbitrary bytes: only a
    // file that parses as well-formed UTF-8 XML reaches it; anything else
    // reads as an empty store.
    if (file.exists() && safe_xml::parseFile (file) == nullptr)
        return false;

    juce::ApplicationProperties properties;
    properties.setStorageParameters (bridgeSettingsOptions());

    if (auto* settings = properties.getUserSettings())
        return settings->getBoolValue ("writeBridgeLogs", false);

    return false;
}

bool applyBridgeLogSetting()
{
    auto enabled = readBridgeLogSetting();
    setBridgeLogEnabled (enabled);
    return enabled;
}

juce::File bridgeLogFile()
{
    return juce::FileLogger::getSystemLogFileFolder().getChildFile ("VOLQ").getChildFile ("BridgePluginLog.txt");
}

BridgeLogFile::BridgeLogFile (juce::File f) : file (std::move (f)) {}

BridgeLogFile::~BridgeLogFile() = default;

juce::String BridgeLogFile::welcomeText() { return juce::String ("Welcome to v.") + versionText; }

juce::String BridgeLogFile::formatLine (juce::int64 millisSince1970, const juce::String& text)
{
    return juce::String (millisSince1970) + " " + text;
}

juce::FileLogger& BridgeLogFile::logger()
{
    if (auto* existing = openLogger.load (std::memory_order_acquire))
        return *existing;

    std::lock_guard<std::mutex> guard (openLock);

    if (ownedLogger == nullptr)
    {
        // The file logger trims an existing file to the last part that starts
        // at a line break within its last 128 KB, creates it and its folders
        // when missing, and appends its header.
        ownedLogger = std::make_unique<juce::FileLogger> (file, welcomeText(), bridgeLogSizeLimit);
        openLogger.store (ownedLogger.get(), std::memory_order_release);
    }

    return *ownedLogger;
}

void BridgeLogFile::write (const juce::String& text)
{
    // A log past the file size limit loses lines, never the host.
    const safe_file::SizeSignalHeldOff sizeSignalHeldOff;
    logger().logMessage (formatLine (juce::Time::currentTimeMillis(), text));
}
