# The application carries its fonts: the icon font and the Roboto text faces
# are compiled in from the Debian packages' files, so what the user sees does
# not depend on the fonts installed on the machine.
function(kelm_embed_fonts target)
    set(KELM_FONT_FILES)
    foreach(entry
            "/usr/share/fonts-font-awesome/fonts/fontawesome-webfont.ttf|fonts-font-awesome"
            "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf|fonts-roboto-unhinted"
            "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Bold.ttf|fonts-roboto-unhinted")
        string(REPLACE "|" ";" entry "${entry}")
        list(GET entry 0 file)
        list(GET entry 1 package)
        if(NOT EXISTS "${file}")
            message(FATAL_ERROR "${file} not found: install the Debian package ${package}")
        endif()
        list(APPEND KELM_FONT_FILES "${file}")
    endforeach()

    # JUCE's juceaide writes one source per file with the bytes, and a header
    # "KelmFontData.h" declaring them in namespace KelmFontData (names made from the
    # file names: RobotoRegular_ttf, RobotoRegular_ttfSize, ...).
    set(folder ${CMAKE_BINARY_DIR}/generated/fonts)
    set(list_file ${folder}/input_file_list)
    list(JOIN KELM_FONT_FILES "\n" names)
    file(MAKE_DIRECTORY ${folder})
    file(CONFIGURE OUTPUT ${list_file} CONTENT "${names}\n")
    set(outputs ${folder}/KelmFontData.h)
    list(LENGTH KELM_FONT_FILES count)
    foreach(index RANGE 1 ${count})
        list(APPEND outputs ${folder}/BinaryData${index}.cpp)
    endforeach()
    add_custom_command(OUTPUT ${outputs}
        COMMAND juce::juceaide binarydata KelmFontData KelmFontData.h ${folder} ${list_file}
        DEPENDS ${list_file} ${KELM_FONT_FILES}
        COMMENT "Embedding the fonts"
        VERBATIM)
    add_library(${target} STATIC ${outputs})
    target_include_directories(${target} INTERFACE ${folder})
endfunction()

kelm_embed_fonts(kelm_fonts)
