# Our own code: one static library per folder. A folder's library links the
# folders it uses; CMake repeats static libraries with cyclic use at link time.

set(QUILLARBOR_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-deprecated-declarations)

# Precompiled library headers: most of a translation unit's compile time here is
# parsing JUCE's headers. On by default in the sanitizer builds (clang).
if(QUILLARBOR_SANITIZER STREQUAL "")
    set(_pch_default OFF)
else()
    set(_pch_default ON)
endif()
option(QUILLARBOR_PCH "Precompile the library headers for our libraries and tests" ${_pch_default})

# A file that asks for the library's X declarations must parse its headers
# itself: neither a precompiled header nor a batch that included them before.
function(quillarbor_parse_alone target)
    get_target_property(_sources ${target} SOURCES)
    foreach(_source IN LISTS _sources)
        get_filename_component(_path ${_source} ABSOLUTE)
        if(EXISTS ${_path})
            file(STRINGS ${_path} _asks REGEX "define JUCE_GUI_BASICS_INCLUDE_XHEADERS")
            if(_asks)
                set_source_files_properties(${_source} PROPERTIES SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
            endif()
        endif()
    endforeach()
endfunction()

# quillarbor_precompile(target [header ...]): the target parses JUCE's headers
# (and the given ones) once, when it has enough sources to gain from it.
function(quillarbor_precompile target)
    if(NOT QUILLARBOR_PCH)
        return()
    endif()
    get_target_property(_sources ${target} SOURCES)
    list(LENGTH _sources _count)
    if(_count LESS 3)
        return()
    endif()
    target_precompile_headers(${target} PRIVATE
        <juce_audio_processors/juce_audio_processors.h> <juce_gui_extra/juce_gui_extra.h> <juce_dsp/juce_dsp.h>
        ${ARGN})
    quillarbor_parse_alone(${target})
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        # No time stamps in the header, so ccache can reuse what uses it.
        target_compile_options(${target} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
    endif()
endfunction()

# quillarbor_unity(target): the target's sources compile in batches, each batch
# one translation unit that parses the library's headers once. The sanitizer
# builds precompile the headers instead (their test programs gather sources
# from several folders).
function(quillarbor_unity target)
    if(NOT QUILLARBOR_SANITIZER STREQUAL "")
        return()
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # Test fixtures in anonymous namespaces are bases of the test classes; in a
        # batch GCC takes every file but the first for a header and warns.
        target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
    quillarbor_parse_alone(${target})
endfunction()

function(quillarbor_folder_library name folder)
    file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
    add_library(${name} STATIC ${CMAKE_SOURCE_DIR}/cmake/Empty.cpp ${_sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC quillarbor_juce)
    target_compile_options(${name} PRIVATE ${QUILLARBOR_WARNINGS})
    quillarbor_precompile(${name})
endfunction()
# It stands for no code: nothing to gain from the precompiled headers.
set_source_files_properties(${CMAKE_SOURCE_DIR}/cmake/Empty.cpp PROPERTIES SKIP_PRECOMPILE_HEADERS ON)

quillarbor_folder_library(quillarbor_graph graph)
quillarbor_folder_library(quillarbor_internal internal)
quillarbor_folder_library(quillarbor_hosting hosting)
quillarbor_folder_library(quillarbor_processor processor)
quillarbor_folder_library(quillarbor_editor editor)

# Outside XML is read through expat (graph/SafeXml).
pkg_check_modules(EXPAT REQUIRED IMPORTED_TARGET expat)
target_link_libraries(quillarbor_graph PUBLIC PkgConfig::EXPAT)
target_link_libraries(quillarbor_internal PUBLIC quillarbor_graph)
target_link_libraries(quillarbor_hosting PUBLIC quillarbor_graph)
target_link_libraries(quillarbor_processor PUBLIC quillarbor_graph quillarbor_internal quillarbor_hosting quillarbor_editor)
target_link_libraries(quillarbor_editor PUBLIC quillarbor_processor quillarbor_internal quillarbor_hosting quillarbor_graph)
# Plug-in windows hand the space key to the host's window through XTest.
target_link_libraries(quillarbor_editor PUBLIC X11 X11-xcb xcb Xtst)

# The build switch: one small translation unit per build that answers which
# build this is. Link exactly one of these two into a program.
foreach(_variant fx synth)
    add_library(quillarbor_variant_${_variant} OBJECT ${CMAKE_SOURCE_DIR}/processor/variant/BuildVariant.cpp)
    target_include_directories(quillarbor_variant_${_variant} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(quillarbor_variant_${_variant} PUBLIC quillarbor_juce)
endforeach()
target_compile_definitions(quillarbor_variant_fx PRIVATE QUILLARBOR_SYNTH=0)
target_compile_definitions(quillarbor_variant_synth PRIVATE QUILLARBOR_SYNTH=1)

# Sanitizer builds compile only what their tests link.
if(NOT QUILLARBOR_SANITIZER STREQUAL "")
    set_target_properties(quillarbor_juce quillarbor_graph quillarbor_internal quillarbor_hosting
        quillarbor_processor quillarbor_editor quillarbor_variant_fx quillarbor_variant_synth
        PROPERTIES EXCLUDE_FROM_ALL ON)
endif()

# Folder of the bridge application (file "Brondel"); empty: the common
# application data folder + "VOLQ" (/opt/VOLQ on Linux).
set(QUILLARBOR_BRIDGE_APP_DIR "" CACHE PATH "Folder holding the bridge application")
if(QUILLARBOR_BRIDGE_APP_DIR)
    target_compile_definitions(quillarbor_hosting PRIVATE QUILLARBOR_BRIDGE_APP_DIR="${QUILLARBOR_BRIDGE_APP_DIR}")
endif()
