include(${CMAKE_CURRENT_LIST_DIR}/KelmResources.cmake)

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

    # In namespace KelmFontData of "KelmFontData.h": RobotoRegular_ttf, RobotoRegular_ttfSize, ...
    kelm_embed_resources(${target} NAMESPACE KelmFontData FILES ${KELM_FONT_FILES})
endfunction()

kelm_embed_fonts(kelm_fonts)
