# Files compiled into the program at build time: pictures, icons, fonts and factory presets all come in this way,
# never as bytes pasted into a source. JUCE's juceaide writes one source per file with its bytes and a header
# <NAMESPACE>.h declaring, in namespace NAMESPACE, each file's data and size under a name made from the file name
# ("record.png" gives record_png and record_pngSize) and getNamedResource(name, size). File names must be unique
# within one target. The target is a static library; link it PRIVATE where the resources are read.
function(kelm_embed_resources target)
    cmake_parse_arguments(ARG "" "NAMESPACE" "FILES" ${ARGN})
    if(NOT ARG_NAMESPACE OR NOT ARG_FILES)
        message(FATAL_ERROR "kelm_embed_resources(${target}) needs NAMESPACE and FILES")
    endif()
    set(folder ${CMAKE_BINARY_DIR}/generated/${target})
    set(list_file ${folder}/input_file_list)
    set(files)
    foreach(file ${ARG_FILES})
        cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
        if(NOT EXISTS "${file}")
            message(FATAL_ERROR "resource ${file} not found")
        endif()
        list(APPEND files ${file})
    endforeach()
    list(JOIN files "\n" names)
    file(MAKE_DIRECTORY ${folder})
    file(CONFIGURE OUTPUT ${list_file} CONTENT "${names}\n")
    set(outputs ${folder}/${ARG_NAMESPACE}.h)
    list(LENGTH files count)
    foreach(index RANGE 1 ${count})
        list(APPEND outputs ${folder}/BinaryData${index}.cpp)
    endforeach()
    add_custom_command(OUTPUT ${outputs}
        COMMAND juce::juceaide binarydata ${ARG_NAMESPACE} ${ARG_NAMESPACE}.h ${folder} ${list_file}
        DEPENDS ${list_file} ${files}
        COMMENT "Embedding the resources of ${target}"
        VERBATIM)
    add_library(${target} STATIC ${outputs})
    target_include_directories(${target} INTERFACE ${folder})
endfunction()
