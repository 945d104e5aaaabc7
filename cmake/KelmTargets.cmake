# Writes text to path only when it differs, so that builds stay cached.
function(kelm_write_if_changed path text)
    if(EXISTS ${path})
        file(READ ${path} existing)
    endif()
    if(NOT existing STREQUAL text)
        file(WRITE ${path} "${text}")
    endif()
endfunction()

# Our own targets, product and tests alike: a shadowed member or outer name is a
# misread waiting to happen, and with KELM_WERROR a warning fails the build
# (JUCE's sources, compiled without warnings, keep their flags and their cached
# objects).
function(kelm_strict_warnings name)
    target_compile_options(${name} PRIVATE -Wshadow)
    if(KELM_WERROR)
        target_compile_options(${name} PRIVATE -Werror)
        # GCC's optimiser takes the iterator JUCE's ListenerList registers for the length of a call (and removes on
        # leaving it) for a dangling pointer: in optimised builds that stays a warning.
        if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
            target_compile_options(${name} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Wno-error=dangling-pointer>)
        endif()
    endif()
endfunction()

# Sources of the listed folders under base: each folder itself only (a
# subfolder that is not listed belongs to another target), or with RECURSIVE
# its subfolders too.
function(kelm_glob_sources out base)
    cmake_parse_arguments(ARG "RECURSIVE" "" "DIRS" ${ARGN})
    set(glob GLOB)
    if(ARG_RECURSIVE)
        set(glob GLOB_RECURSE)
    endif()
    set(globs)
    foreach(dir ${ARG_DIRS})
        list(APPEND globs ${base}/${dir}/*.cpp ${base}/${dir}/*.h)
    endforeach()
    file(${glob} sources CONFIGURE_DEPENDS ${globs})
    set(${out} ${sources} PARENT_SCOPE)
endfunction()

# Shows the targets that link name only the headers of its own folders, through
# a folder of links in the build tree instead of the repository root: an
# include of a layer the target does not link fails to compile. A subfolder of
# DIRS is shown only with RECURSIVE (core/graphics is a library of its own).
function(kelm_export_headers name scope)
    cmake_parse_arguments(ARG "RECURSIVE" "" "DIRS" ${ARGN})
    set(root ${CMAKE_BINARY_DIR}/include/${name})
    file(REMOVE_RECURSE ${root})
    foreach(dir ${ARG_DIRS})
        file(MAKE_DIRECTORY ${root}/${dir})
        file(GLOB entries LIST_DIRECTORIES true CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/${dir}
            ${PROJECT_SOURCE_DIR}/${dir}/*)
        foreach(entry ${entries})
            set(source ${PROJECT_SOURCE_DIR}/${dir}/${entry})
            if(IS_DIRECTORY ${source})
                if(ARG_RECURSIVE)
                    file(CREATE_LINK ${source} ${root}/${dir}/${entry} SYMBOLIC)
                endif()
            elseif(entry MATCHES "\\.h$")
                file(CREATE_LINK ${source} ${root}/${dir}/${entry} SYMBOLIC)
            endif()
        endforeach()
    endforeach()
    target_include_directories(${name} ${scope} ${root})
endfunction()

# Unity builds (KELM_UNITY, which scripts/test turns on): a target's files compile in batches of KELM_UNITY_BATCH,
# each batch one file that includes them, so JUCE's, GoogleTest's and the standard headers are parsed and their
# templates instantiated once a batch instead of once a file: that is most of a file's compile time, and a cold
# run's CPU is mostly compiling. The batch files include their sources by paths relative to themselves, so a clone
# in another folder writes the same batch files and hits the same cache entries. A file that must stand alone (it
# defines macros ahead of system headers, or interposes C functions) says so with SKIP_UNITY_BUILD_INCLUSION.
set(KELM_UNITY_BATCH 8 CACHE STRING "Files per batch of a unity build")
function(kelm_unity name)
    get_target_property(type ${name} TYPE)
    if(NOT KELM_UNITY OR type STREQUAL "INTERFACE_LIBRARY")
        return()
    endif()
    get_target_property(sources ${name} SOURCES)
    set(kept)
    set(batched)
    foreach(source ${sources})
        get_filename_component(path ${source} ABSOLUTE)
        get_source_file_property(alone ${path} SKIP_UNITY_BUILD_INCLUSION)
        if(path MATCHES "\\.cpp$" AND NOT alone)
            list(APPEND batched ${path})
        else()
            list(APPEND kept ${source})
        endif()
    endforeach()
    list(LENGTH batched count)
    if(count LESS 2)
        return()
    endif()
    set(folder ${CMAKE_CURRENT_BINARY_DIR}/unity/${name})
    set(index 0)
    set(text "")
    set(in_batch 0)
    foreach(path ${batched})
        file(RELATIVE_PATH relative ${folder} ${path})
        string(APPEND text "#include \"${relative}\"\n")
        math(EXPR in_batch "${in_batch} + 1")
        if(in_batch EQUAL KELM_UNITY_BATCH)
            kelm_write_if_changed(${folder}/batch${index}.cpp "${text}")
            list(APPEND kept ${folder}/batch${index}.cpp)
            math(EXPR index "${index} + 1")
            set(text "")
            set(in_batch 0)
        endif()
    endforeach()
    if(in_batch GREATER 0)
        kelm_write_if_changed(${folder}/batch${index}.cpp "${text}")
        list(APPEND kept ${folder}/batch${index}.cpp)
    endif()
    set_property(TARGET ${name} PROPERTY SOURCES ${kept})
    # GCC warns of a class whose base lives in an anonymous namespace when the class is not in the main file, which
    # is meant for headers: in a batch of test files every file is an included one, and a test's fixture is such a
    # base. The libraries keep the warning, for their headers.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND type STREQUAL "EXECUTABLE")
        target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
    endif()
endfunction()

# One static library per subsystem. DIRS lists its folders: a subsystem may
# keep its files in topic subfolders that still form one library; with
# RECURSIVE every subfolder of DIRS belongs to it.
function(kelm_library name)
    cmake_parse_arguments(ARG "RECURSIVE" "" "DIRS;LINK" ${ARGN})
    set(recursive)
    if(ARG_RECURSIVE)
        set(recursive RECURSIVE)
    endif()
    kelm_glob_sources(sources ${PROJECT_SOURCE_DIR} ${recursive} DIRS ${ARG_DIRS})
    # A folder whose code has not been written yet still gives a target, so
    # that the libraries above it can name it.
    if(NOT sources)
        add_library(${name} INTERFACE)
        kelm_export_headers(${name} INTERFACE ${recursive} DIRS ${ARG_DIRS})
        target_link_libraries(${name} INTERFACE ${ARG_LINK})
        return()
    endif()
    add_library(${name} STATIC ${sources})
    kelm_strict_warnings(${name})
    kelm_export_headers(${name} PUBLIC ${recursive} DIRS ${ARG_DIRS})
    target_link_libraries(${name} PUBLIC ${ARG_LINK})
    kelm_unity(${name})
endfunction()

# Precompiled headers: parsing JUCE's module headers takes most of the time of compiling an application-layer file
# (about 5 of 7 s under the sanitizers), GoogleTest's a share of each test file. Off by default: each target's
# precompiled header takes some 300 MB of disk per build configuration (20 GB for the four folders of scripts/test),
# more than a shared machine can be counted on to have. JUCE adds the GUI module and, where the build has it, the
# audio processors' module. Only third-party and standard headers go in, so the precompiled header is the same in
# any clone.
function(kelm_precompile name)
    cmake_parse_arguments(ARG "JUCE;GTEST" "" "" ${ARGN})
    get_target_property(type ${name} TYPE)
    if(NOT KELM_PCH OR type STREQUAL "INTERFACE_LIBRARY")
        return()
    endif()
    set(headers <algorithm> <atomic> <functional> <map> <memory> <mutex> <string> <vector>)
    if(ARG_JUCE)
        list(APPEND headers <juce_gui_basics/juce_gui_basics.h>)
        if(TARGET juce::juce_audio_processors AND "juce_audio_processors" IN_LIST KELM_JUCE_MODULES)
            list(APPEND headers <juce_audio_processors/juce_audio_processors.h>)
        endif()
    endif()
    if(ARG_GTEST)
        list(APPEND headers <gtest/gtest.h> <gmock/gmock.h>)
    endif()
    target_precompile_headers(${name} PRIVATE ${headers})
endfunction()

# An application-layer library: one per folder with all its subfolders (ui/
# holds ui/themes, ui/widgets, ...), on JUCE through kelm_juce. EXCLUDE names
# subfolders of DIR that are libraries of their own (audio_io/analyzers). The
# library layer never links this, so it sees no JUCE include path.
function(kelm_app_library name)
    cmake_parse_arguments(ARG "" "DIR" "LINK;EXCLUDE" ${ARGN})
    if(NOT ARG_EXCLUDE)
        kelm_library(${name} DIRS ${ARG_DIR} RECURSIVE LINK ${ARG_LINK} kelm_juce)
        kelm_precompile(${name} JUCE)
        return()
    endif()
    # The folder itself plus every subfolder outside the excluded ones.
    set(dirs ${ARG_DIR})
    file(GLOB_RECURSE all_sources LIST_DIRECTORIES false RELATIVE ${PROJECT_SOURCE_DIR}
        CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${ARG_DIR}/*.cpp ${PROJECT_SOURCE_DIR}/${ARG_DIR}/*.h)
    foreach(source ${all_sources})
        get_filename_component(folder ${source} DIRECTORY)
        set(excluded FALSE)
        foreach(sub ${ARG_EXCLUDE})
            string(FIND "${folder}/" "${ARG_DIR}/${sub}/" at)
            if(at EQUAL 0)
                set(excluded TRUE)
            endif()
        endforeach()
        if(NOT excluded)
            list(APPEND dirs ${folder})
        endif()
    endforeach()
    list(REMOVE_DUPLICATES dirs)
    kelm_library(${name} DIRS ${dirs} LINK ${ARG_LINK} kelm_juce)
    kelm_precompile(${name} JUCE)
endfunction()

# In the thread-sanitizer build, an executable given TSAN_SOURCES (file names)
# compiles only those of its test files (headers stay): where that pass runs a
# few threaded tests of a large executable, compiling the rest cost minutes.
function(kelm_keep_tsan_sources out)
    if(NOT KELM_TSAN OR NOT ARGN)
        return()
    endif()
    set(kept)
    foreach(source ${${out}})
        get_filename_component(file ${source} NAME)
        if(source MATCHES "\\.h$" OR file IN_LIST ARGN)
            list(APPEND kept ${source})
        endif()
    endforeach()
    set(${out} ${kept} PARENT_SCOPE)
endfunction()

# The tests' own files compile without optimisation under the sanitizers: their time goes into the code they test,
# which keeps -O1, and optimising the expanded assertions of a test file took half its compile time. The sanitizers
# check unoptimised code at least as closely.
function(kelm_test_code_options name)
    if(KELM_SANITIZE OR KELM_TSAN)
        target_compile_options(${name} PRIVATE -O0)
    endif()
endfunction()

# A test executable that may open a file FFmpeg's demuxers or libvorbis read finds the worker MediaOpenCheck beside
# itself, where that target is built (tools/MediaOpenCheck).
function(kelm_needs_open_check name)
    if(TARGET MediaOpenCheck)
        add_dependencies(${name} MediaOpenCheck)
    endif()
endfunction()

# One GoogleTest executable per subsystem, its folders under tests/ mirroring
# the library's.
function(kelm_test name)
    cmake_parse_arguments(ARG "" "SHARDS;COST;TSAN_FILTER" "DIRS;LINK;TSAN_SOURCES" ${ARGN})
    kelm_glob_sources(sources ${PROJECT_SOURCE_DIR}/tests DIRS ${ARG_DIRS})
    kelm_keep_tsan_sources(sources ${ARG_TSAN_SOURCES})
    if(NOT sources)
        return()
    endif()
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE ${ARG_LINK} kelm_test_support kelm_test_main)
    kelm_strict_warnings(${name})
    kelm_test_code_options(${name})
    kelm_precompile(${name} GTEST)
    kelm_unity(${name})
    kelm_needs_open_check(${name})
    kelm_discover_tests(${name} SHARDS ${ARG_SHARDS} COST ${ARG_COST} TSAN_FILTER "${ARG_TSAN_FILTER}")
endfunction()

# One GoogleTest executable of GUI tests per application-layer folder, over
# tests/<DIR> and its subfolders. Each shard runs under a virtual X display of its
# own (scripts/virtual-display), so plain ctest needs no display. Approved screenshots live
# in tests/<DIR>/screenshots/; new ones are written to <build>/screenshots/.
# EXCLUDE names subfolders of tests/<DIR> that are not part of the executable
# (another library's tests, plug-in modules and programs that tests start).
function(kelm_gui_test name)
    cmake_parse_arguments(ARG "" "DIR;SHARDS;COST;TSAN_FILTER" "LINK;EXCLUDE;TSAN_SOURCES" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
        ${PROJECT_SOURCE_DIR}/tests/${ARG_DIR}/*.cpp
        ${PROJECT_SOURCE_DIR}/tests/${ARG_DIR}/*.h)
    foreach(sub ${ARG_EXCLUDE})
        list(FILTER sources EXCLUDE REGEX "^${PROJECT_SOURCE_DIR}/tests/${ARG_DIR}/${sub}/")
    endforeach()
    kelm_keep_tsan_sources(sources ${ARG_TSAN_SOURCES})
    if(NOT sources)
        return()
    endif()
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE ${ARG_LINK} kelm_gui_test_support kelm_gui_test_main)
    kelm_strict_warnings(${name})
    kelm_test_code_options(${name})
    kelm_precompile(${name} JUCE GTEST)
    target_compile_definitions(${name} PRIVATE
        KELM_APPROVED_SCREENSHOT_DIR="tests/${ARG_DIR}/screenshots")
    kelm_unity(${name})
    kelm_needs_open_check(${name})
    # gtest_discover_tests runs the listing and every test through this prefix.
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${KELM_VIRTUAL_DISPLAY})
    kelm_discover_tests(${name} GUI SHARDS ${ARG_SHARDS} COST ${ARG_COST} TSAN_FILTER "${ARG_TSAN_FILTER}")
endfunction()

# How CTest runs a test executable. Its tests run in SHARDS processes (gtest's own sharding), started side by
# side: a process, a sanitizer runtime, JUCE and for GUI tests a virtual X server start once a shard instead of
# once a test, while each test still gets folders of its own and a watchdog names a test that hangs
# (tests/support/TestProcess.h). Each shard writes gtest's XML report to test-results/, which scripts/test
# counts; a failing shard's log names its failing tests. COST is the expected seconds of one shard, so that the
# longest start first. TSAN_FILTER (a gtest filter) picks the tests the thread-sanitizer build runs of an
# executable whose other tests only compute; scripts/check-tsan-selection fails on an entry of it that matches no
# test, and scripts/run-tests on a shard that runs none. The label is the executable's name (ctest -L kelm_ui_tests). With
# KELM_CTEST_PER_TEST
# every test is registered on its own instead (ctest -R by test name), at the old cost of a process each.
option(KELM_CTEST_PER_TEST "Register every test with CTest on its own instead of in shards" OFF)
set(KELM_TEST_RESULTS ${CMAKE_BINARY_DIR}/test-results)
function(kelm_discover_tests name)
    cmake_parse_arguments(ARG "GUI" "SHARDS;COST;TSAN_FILTER" "" ${ARGN})
    set(environment "TMPDIR=${KELM_TEST_TMP};HOME=${KELM_TEST_TMP};XDG_CONFIG_HOME=${KELM_TEST_TMP}/config")
    if(KELM_TSAN AND ARG_TSAN_FILTER)
        list(APPEND environment "GTEST_FILTER=${ARG_TSAN_FILTER}")
    endif()
    # GLib's slice allocator hands blocks between threads through magazines the thread sanitizer cannot see; plain
    # allocation makes each block new to it. GLib reads this before any code of ours runs.
    if(KELM_TSAN)
        list(APPEND environment "G_SLICE=always-malloc")
    endif()
    # The pass's selection for scripts/check-tsan-selection: the executable, whether it needs a display, and its
    # filter (empty: every test).
    if(KELM_TSAN)
        set(display console)
        if(ARG_GUI)
            set(display gui)
        endif()
        file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/tsan-selection/${name}.txt
            CONTENT "$<TARGET_FILE:${name}>\n${display}\n${ARG_TSAN_FILTER}\n")
    endif()
    set(launcher)
    if(ARG_GUI)
        set(launcher ${KELM_VIRTUAL_DISPLAY})
        # The thread sanitizer does not see memory attached with shmat: JUCE's X11 images there keep the shadow of
        # whatever was mapped at that address before, and a paint reads as a race with a thread long finished.
        # Without the extension JUCE paints into ordinary heap images (the other passes keep it).
        if(KELM_TSAN)
            list(APPEND launcher -s "-screen 0 1280x1024x24 -extension MIT-SHM")
        endif()
    endif()
    if(KELM_CTEST_PER_TEST)
        # The listing runs at test time; a loaded machine under the sanitizers can take far beyond CTest's
        # default 5 s for it.
        gtest_discover_tests(${name}
            DISCOVERY_MODE PRE_TEST
            DISCOVERY_TIMEOUT 300
            WORKING_DIRECTORY ${KELM_TEST_TMP}
            PROPERTIES TIMEOUT 300 LABELS ${name} ENVIRONMENT "${environment}")
        return()
    endif()
    if(NOT ARG_SHARDS)
        set(ARG_SHARDS 2)
    endif()
    if(NOT ARG_COST)
        set(ARG_COST 10)
    endif()
    # SHARDS is written for 8 cores: fewer cores start fewer processes (each starts a sanitizer runtime, JUCE and
    # perhaps an X server), more keep every core busy, up to twice as many (top-level kelm_test_cores). A shard
    # holding the tests of several gets their time limits and costs too.
    set(timeout 2400)
    if(kelm_test_cores)
        set(cores ${kelm_test_cores})
        if(cores GREATER 16)
            set(cores 16)
        endif()
        set(written ${ARG_SHARDS})
        math(EXPR ARG_SHARDS "(${written} * ${cores} + 7) / 8")
        math(EXPR timeout "(2400 * ${written} + ${ARG_SHARDS} - 1) / ${ARG_SHARDS}")
        math(EXPR ARG_COST "(${ARG_COST} * ${written} + ${ARG_SHARDS} - 1) / ${ARG_SHARDS}")
    endif()
    math(EXPR last "${ARG_SHARDS} - 1")
    foreach(index RANGE ${last})
        set(test ${name}/${index})
        add_test(NAME ${test}
            COMMAND ${launcher} $<TARGET_FILE:${name}> --gtest_output=xml:${KELM_TEST_RESULTS}/${name}-${index}.xml
            WORKING_DIRECTORY ${KELM_TEST_TMP})
        # A shard's limit is the sum of its tests' (each also held to 300 s by the watchdog).
        set_tests_properties(${test} PROPERTIES
            LABELS ${name}
            COST ${ARG_COST}
            TIMEOUT ${timeout}
            ENVIRONMENT "${environment};GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${index}")
    endforeach()
endfunction()
