#pragma once

#include "processor/StoreKeys.h"

// Names of the stored preset list: the preset store's key "storedPresets"
// holds a "PRESETS" element whose "PRESET" children are the presets.
namespace preset_format
{
inline constexpr const char* storedPresetsKey = store_keys::storedPresets;
inline constexpr const char* presetListTag = "PRESETS";
inline constexpr const char* presetTag = "PRESET";
inline constexpr const char* nameAttribute = "name";
inline constexpr const char* categoryAttribute = "presetCategory";
}
