#pragma once

// Keys of the process-wide stores (ProcessStores.h), in one place.
namespace store_keys
{
// The shared settings file ("quillarbor64.settings").
inline constexpr const char* busesProperties = "BusesProperties";
inline constexpr const char* knownPlugins = "knownPlugins";
inline constexpr const char* scanInBackground = "scanInBackground";
// scanInBackground as 1 or 0, for older builds; the scan client (hosting, a
// floor below) reads it under this name too.
inline constexpr const char* pluginScanMode = "pluginScanMode";
inline constexpr const char* recentGraphFiles = "recentFilterGraphFiles";
inline constexpr const char* lastOpenedFolder = "lastOpenedDir";
inline constexpr const char* userColourPrefix = "colour";   // followed by the colour's number

// The preset store ("<build's preset name>.userprst").
inline constexpr const char* storedPresets = "storedPresets";
inline constexpr const char* emptyPresetCategories = "presetCategories";
} // namespace store_keys
