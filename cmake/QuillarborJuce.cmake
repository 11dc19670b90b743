# JUCE's modules, compiled once into one static library that every target links.
# One set of JUCE options for all of them.

add_library(quillarbor_juce STATIC)

target_link_libraries(quillarbor_juce
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_data_structures
        juce::juce_graphics
        juce::juce_gui_basics
        juce::juce_gui_extra
        juce::juce_audio_basics
        juce::juce_audio_processors
        juce::juce_dsp
    PUBLIC
        juce::juce_recommended_config_flags)

target_compile_definitions(quillarbor_juce
    PUBLIC
        JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_PLUGINHOST_VST=1
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_AU=0
        JUCE_PLUGINHOST_LADSPA=0
        JUCE_PLUGINHOST_LV2=0
        JUCE_PLUGINHOST_ARA=0
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# The project's version, for our code only (the modules need not rebuild for it).
target_compile_definitions(quillarbor_juce INTERFACE QUILLARBOR_VERSION="${PROJECT_VERSION}")

# The VST 2 forwarding headers (over Debian's fst) sit under vst2/.
target_include_directories(quillarbor_juce PUBLIC ${CMAKE_SOURCE_DIR}/vst2)

pkg_check_modules(QB_IMG REQUIRED IMPORTED_TARGET libpng libjpeg freetype2 fontconfig)

# Consumers see the modules' headers and definitions, not their sources.
target_include_directories(quillarbor_juce INTERFACE
    $<TARGET_PROPERTY:quillarbor_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(quillarbor_juce INTERFACE
    $<TARGET_PROPERTY:quillarbor_juce,COMPILE_DEFINITIONS>)

target_link_libraries(quillarbor_juce PUBLIC
    PkgConfig::QB_IMG ZLIB::ZLIB Threads::Threads ${CMAKE_DL_LIBS} rt)

# Keep the modules' own warnings out of our build log. No X shared memory for
# painting: the library frees a shared-memory image without waiting until the
# server has attached it, and a server running behind answers with X errors
# (fatal inside GTK hosts). editor/X11PaintFlush sends the plain images.
set_target_properties(quillarbor_juce PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
target_compile_options(quillarbor_juce PRIVATE -w)
# The address build instruments the library for memory errors only: its
# undefined-behaviour checks and fuzzing coverage are for our own code, and
# would double the library's compile time.
if(QUILLARBOR_SANITIZER STREQUAL "address")
    get_target_property(_juce_options quillarbor_juce COMPILE_OPTIONS)
    list(TRANSFORM _juce_options REPLACE "^-fsanitize=fuzzer-no-link,address,undefined$" "-fsanitize=address")
    list(REMOVE_ITEM _juce_options -fno-sanitize-recover=undefined)
    set_target_properties(quillarbor_juce PROPERTIES COMPILE_OPTIONS "${_juce_options}")
endif()
# Public: a unit that includes the library's X11 declarations (the plug-in
# client wrapper) must see the same X11Symbols layout as the library's own.
target_compile_definitions(quillarbor_juce PUBLIC JUCE_USE_XSHM=0)

# The library's own assertions (its thread and locking checks among them) are
# logged instead of compiled out, so the test programs can fail on them. One
# build serves tests and plug-ins; a packaging build may turn this off for the
# plug-ins it installs.
option(QUILLARBOR_LOG_ASSERTIONS "Log the library's assertions (the test programs fail on them)" ON)
if(QUILLARBOR_LOG_ASSERTIONS OR NOT QUILLARBOR_SANITIZER STREQUAL "")
    target_compile_definitions(quillarbor_juce PUBLIC JUCE_LOG_ASSERTIONS=1)
endif()
