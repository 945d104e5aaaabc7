# kelm_juce: the one library that compiles Debian's JUCE modules. JUCE's module
# targets are interface libraries that carry their sources, so whoever links
# them compiles JUCE again; they are linked PRIVATE here, and only their include
# directories and compile definitions are passed on to the application layer.
find_package(JUCE 7.0.5 CONFIG)
if(NOT JUCE_FOUND)
    message(FATAL_ERROR "JUCE 7.0.5 not found: install the Debian package juce-modules-source")
endif()

# JUCE asks for the VST2 SDK's headers by their old names; Debian's fst-dev
# provides compatible ones under another folder.
find_path(KELM_FST_INCLUDE_DIR pluginterfaces/fst/aeffect.h)
if(NOT KELM_FST_INCLUDE_DIR)
    message(FATAL_ERROR "pluginterfaces/fst/aeffect.h not found: install the Debian package fst-dev")
endif()
# fst declares a speaker arrangement's speakers as a flexible array, but JUCE
# sizes arrangements for the original layout of eight built-in speakers: every
# VST2 plug-in with audio channels made JUCE write past the end of a heap block.
# The host therefore compiles against a copy of fst.h with the eight speakers.
set(KELM_VST2_FORWARDERS ${CMAKE_BINARY_DIR}/generated/vst2)
file(READ ${KELM_FST_INCLUDE_DIR}/pluginterfaces/fst/fst.h fst_header)
string(FIND "${fst_header}" "t_fstSpeakerProperties speakers[];" flexible_speakers)
if(flexible_speakers EQUAL -1)
    message(FATAL_ERROR "fst.h no longer declares speakers[]: check the VST2 speaker arrangement layout JUCE expects")
endif()
string(REPLACE "t_fstSpeakerProperties speakers[];" "t_fstSpeakerProperties speakers[8];" fst_header "${fst_header}")
kelm_write_if_changed(${KELM_VST2_FORWARDERS}/pluginterfaces/vst2.x/kelm_fst.h "${fst_header}")
foreach(header aeffect aeffectx)
    kelm_write_if_changed(${KELM_VST2_FORWARDERS}/pluginterfaces/vst2.x/${header}.h
        "#pragma once\n#define FST2VST 1\n#include \"kelm_fst.h\"\n")
endforeach()

find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(ZLIB REQUIRED)

# Only the modules the application includes: each module is one large translation unit compiled in every build
# configuration. The fuzz targets read settings, presets and dock layouts through the toolkit alone, so their
# build compiles the GUI modules only.
set(KELM_JUCE_MODULES juce_core juce_events juce_data_structures juce_graphics juce_gui_basics)
if(NOT KELM_BUILD_FUZZ)
    list(APPEND KELM_JUCE_MODULES juce_gui_extra juce_audio_basics juce_audio_devices juce_audio_formats
        juce_audio_processors)
endif()
list(TRANSFORM KELM_JUCE_MODULES PREPEND juce:: OUTPUT_VARIABLE kelm_juce_module_targets)
add_library(kelm_juce STATIC)
target_link_libraries(kelm_juce
    PRIVATE
        ${kelm_juce_module_targets}
    PUBLIC
        PNG::PNG JPEG::JPEG ZLIB::ZLIB)
target_include_directories(kelm_juce PRIVATE ${KELM_VST2_FORWARDERS} ${KELM_FST_INCLUDE_DIR})
target_compile_definitions(kelm_juce
    PUBLIC
        # The dialogs of this application are synchronous.
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_ALSA=1
        JUCE_JACK=1
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_VST=1
        # Audio codecs are our own formats library's job.
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        # Assertions reach the logger in every build, so tests can fail on them.
        JUCE_LOG_ASSERTIONS=1
        JUCE_STANDALONE_APPLICATION=1
        JUCE_DISPLAY_SPLASH_SCREEN=0)
# Third-party code: its warnings would only bury ours.
target_compile_options(kelm_juce PRIVATE -w)

# Re-export what the modules would have given a target that links them, except
# their sources. SYSTEM keeps JUCE's headers out of our warnings.
target_include_directories(kelm_juce SYSTEM INTERFACE $<TARGET_PROPERTY:kelm_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(kelm_juce INTERFACE $<TARGET_PROPERTY:kelm_juce,COMPILE_DEFINITIONS>)
