# Sources of the listed folders, each folder itself only (a subfolder that is
# not listed belongs to another target).
function(kelm_glob_sources out base)
    set(globs)
    foreach(dir ${ARGN})
        list(APPEND globs ${base}/${dir}/*.cpp ${base}/${dir}/*.h)
    endforeach()
    file(GLOB sources CONFIGURE_DEPENDS ${globs})
    set(${out} ${sources} PARENT_SCOPE)
endfunction()

# One static library per subsystem. DIRS lists its folders: a subsystem may
# keep its files in topic subfolders that still form one library.
function(kelm_library name)
    cmake_parse_arguments(ARG "" "" "DIRS;LINK" ${ARGN})
    kelm_glob_sources(sources ${PROJECT_SOURCE_DIR} ${ARG_DIRS})
    # A folder whose code has not been written yet still gives a target, so
    # that the libraries above it can name it.
    if(NOT sources)
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
        target_link_libraries(${name} INTERFACE ${ARG_LINK})
        return()
    endif()
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_LINK})
endfunction()

# One GoogleTest executable per subsystem, its folders under tests/ mirroring
# the library's.
function(kelm_test name)
    cmake_parse_arguments(ARG "" "" "DIRS;LINK" ${ARGN})
    kelm_glob_sources(sources ${PROJECT_SOURCE_DIR}/tests ${ARG_DIRS})
    if(NOT sources)
        return()
    endif()
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE ${ARG_LINK} kelm_test_support)
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        WORKING_DIRECTORY ${KELM_TEST_TMP}
        PROPERTIES TIMEOUT 300
            # Lets a pass pick executables by name (the thread-sanitizer pass runs core and editing only).
            LABELS ${name}
            ENVIRONMENT "TMPDIR=${KELM_TEST_TMP};HOME=${KELM_TEST_TMP};XDG_CONFIG_HOME=${KELM_TEST_TMP}/config")
endfunction()
