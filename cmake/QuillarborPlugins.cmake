# The two VST 2 plug-ins, built from the same sources. Only the client
# wrapper and the build-switch unit are compiled per plug-in.

# The version code the host sees: 0xMMmmpp from the project's version.
math(EXPR QUILLARBOR_VERSION_CODE
    "(${PROJECT_VERSION_MAJOR} << 16) | (${PROJECT_VERSION_MINOR} << 8) | ${PROJECT_VERSION_PATCH}"
    OUTPUT_FORMAT HEXADECIMAL)

set(QUILLARBOR_VST2_WRAPPER
    ${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_VST2.cpp
    ${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_utils.cpp
    ${CMAKE_SOURCE_DIR}/vst2/PluginEntryGate.cpp
    ${CMAKE_SOURCE_DIR}/vst2/LibraryMessageThread.cpp
    ${CMAKE_SOURCE_DIR}/vst2/LibraryDisplay.cpp)

# quillarbor_add_plugin(target variant name code category is_synth [OUTPUT_DIRECTORY dir] [SOURCES ...])
# SOURCES: a test build's own creation hook (createPluginFilter) in place of
# processor/PluginEntry.cpp, which the linker then leaves out.
function(quillarbor_add_plugin target variant name code category is_synth)
    cmake_parse_arguments(ARG "" "OUTPUT_DIRECTORY" "SOURCES" ${ARGN})
    if(NOT ARG_OUTPUT_DIRECTORY)
        set(ARG_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/plugins)
    endif()
    add_library(${target} MODULE ${QUILLARBOR_VST2_WRAPPER} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE
        quillarbor_variant_${variant}
        quillarbor_processor quillarbor_editor quillarbor_internal quillarbor_hosting quillarbor_graph
        quillarbor_juce)
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_definitions(${target} PRIVATE
        JUCE_MODULE_AVAILABLE_juce_audio_plugin_client=1
        # The library's entry under another name: vst2/PluginEntryGate.cpp is the entry.
        VSTPluginMain=quillarbor_library_entry
        JucePlugin_Build_VST=1
        JucePlugin_Build_VST3=0
        JucePlugin_Build_AU=0
        JucePlugin_Build_AUv3=0
        JucePlugin_Build_AAX=0
        JucePlugin_Build_Standalone=0
        JucePlugin_Build_Unity=0
        JucePlugin_Build_LV2=0
        JucePlugin_Build_RTAS=0
        JucePlugin_Enable_ARA=0
        JucePlugin_Name="${name}"
        JucePlugin_Desc="${name}"
        JucePlugin_Manufacturer="VOLQ"
        JucePlugin_ManufacturerWebsite=""
        JucePlugin_ManufacturerEmail=""
        JucePlugin_ManufacturerCode=0x564f4c51
        JucePlugin_PluginCode=${code}
        JucePlugin_VSTUniqueID=JucePlugin_PluginCode
        JucePlugin_VSTCategory=${category}
        JucePlugin_IsSynth=${is_synth}
        JucePlugin_WantsMidiInput=1
        JucePlugin_ProducesMidiOutput=0
        JucePlugin_IsMidiEffect=0
        JucePlugin_EditorRequiresKeyboardFocus=0
        JucePlugin_Version=${PROJECT_VERSION}
        JucePlugin_VersionCode=${QUILLARBOR_VERSION_CODE}
        JucePlugin_VersionString="${PROJECT_VERSION}")
    target_compile_options(${target} PRIVATE -w)
    set_target_properties(${target} PROPERTIES
        PREFIX ""
        SUFFIX ".so"
        OUTPUT_NAME ${name}
        LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY}
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    # Export only the entry points and bind our own symbols inside the
    # object, so two builds loaded into one process never share state.
    # std::cout and std::cerr are the plug-in's own streams (processor/PluginLogger.cpp):
    # a host that deep-binds the plug-in leaves the C++ library's unconstructed.
    # "main" is the older name hosts look for; it is VSTPluginMain, in front of the library's own.
    target_link_options(${target} PRIVATE
        -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/vst2-exports.map
        -Wl,-Bsymbolic
        -Wl,--defsym=main=VSTPluginMain
        -Wl,--defsym=_ZSt4cout=quillarbor_standard_output
        -Wl,--defsym=_ZSt4cerr=quillarbor_standard_error)
    # A sanitizer's runtime is in the host program that loads the plug-in.
    if(QUILLARBOR_SANITIZER STREQUAL "")
        target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
endfunction()

if(QUILLARBOR_SANITIZER STREQUAL "")
    quillarbor_add_plugin(Quillarbor fx Quillarbor 0x51624678 kPlugCategEffect 0)
    quillarbor_add_plugin(QuillarborSynth synth QuillarborSynth 0x51625379 kPlugCategSynth 1)

    install(TARGETS Quillarbor QuillarborSynth LIBRARY DESTINATION .)
endif()
