# One static library per subsystem folder. Sources are picked up from the
# folder itself (not its subfolders, which are libraries of their own).
function(kelm_library name)
    cmake_parse_arguments(ARG "" "DIR" "LINK" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS
        ${PROJECT_SOURCE_DIR}/${ARG_DIR}/*.cpp
        ${PROJECT_SOURCE_DIR}/${ARG_DIR}/*.h)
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

# One GoogleTest executable per subsystem folder under tests/.
function(kelm_test name)
    cmake_parse_arguments(ARG "" "DIR" "LINK" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS
        ${PROJECT_SOURCE_DIR}/tests/${ARG_DIR}/*.cpp
        ${PROJECT_SOURCE_DIR}/tests/${ARG_DIR}/*.h)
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
