/*
 * Registers font files in private fontconfig configurations, turns a size and the weight and style
 * codes into a Pango font description, and lays out and measures text from it. A typeface supplies
 * a font map over its file's configuration; a font makes its Pango context from that map, or from
 * the drawing context's map when it has no typeface. Every layout comes from createTextLayout,
 * which combines that context, the text format and the stored horizontal alignment, and
 * measureText takes the same route without a render target. Typefaces share one process-wide table
 * of configurations, guarded by one lock.
 */
#include "core/graphics/DirectWriteFont.h"

#include "core/StringHelpers.h"
#include "core/graphics/GraphicsStatus.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>

namespace kelm::graphics
{
namespace
{
// The mutex is created on the first call, and C++ makes that initialisation thread-safe, so the
// lock does not depend on the order in which globals are built.
std::mutex& fontconfigLock()
{
    static std::mutex lock;
    return lock;
}
} // namespace

int getFontWeightForCode(std::int32_t weightCode)
{
    // Code 2 has no case of its own: it shares the default with unknown codes, so 2, -1 and 9 all
    // give 400.
    switch (weightCode)
    {
    case 0:
        return 300;
    case 1:
        return 350;
    case 3:
        return 600;
    case 4:
        return 700;
    default:
        return 400;
    }
}

FontStyle getFontStyleForCode(std::int32_t styleCode)
{
    switch (styleCode)
    {
    case 1:
        return FontStyle::italic;
    case 2:
        return FontStyle::oblique;
    default:
        return FontStyle::normal;
    }
}

CustomTypeface::CustomTypeface(const std::string& fontFilePath)
{
    std::error_code error;
    // The overload taking an error code returns false instead of throwing, so a missing path, a
    // directory and an unreadable path all end in the same status.
    if (!std::filesystem::is_regular_file(fontFilePath, error))
        checkGraphicsStatus(kelm::status::fileNotFound);

    // Held to the end of the constructor, since it covers both the lookup in the table and the
    // fontconfig calls that fill it.
    std::lock_guard<std::mutex> guard(fontconfigLock());
    // One private configuration per font file for the life of the process: callers register
    // the same file for every rendering, and the text library never gives up its
    // reference on a configuration, so a configuration per call would pile up.
    static std::map<std::string, FcConfig*> configurations;
    // Different spellings of a path share one entry: "fonts/a.ttf" and "fonts/./a.ttf" give the
    // same key. Symbolic links are not resolved.
    const std::string key = std::filesystem::absolute(fontFilePath, error).lexically_normal().string();
    // Indexing inserts a null entry for a new key. The failure branches erase it before they
    // throw, so the table keeps only configurations that loaded their file.
    FcConfig*& config = configurations[key];
    if (config == nullptr)
    {
        FcConfig* created = FcConfigCreate();
        if (created == nullptr)
        {
            configurations.erase(key);
            checkGraphicsStatus(kelm::status::outOfMemory);
        }
        if (!FcConfigAppFontAddFile(created, reinterpret_cast<const FcChar8*>(fontFilePath.c_str())))
        {
            // No font map has seen this configuration yet, so it can be destroyed here; once
            // stored in the table it stays there.
            FcConfigDestroy(created);
            configurations.erase(key);
            checkGraphicsStatus(status::badFontFile);
        }
        config = created;
    }
    // Each typeface gets its own font map even when the configuration is shared. The FreeType kind
    // is requested because the configuration can only be set on a fontconfig-based map.
    fontCollection = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    if (fontCollection == nullptr)
        checkGraphicsStatus(kelm::status::fail);
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(fontCollection), config);
}

CustomTypeface::~CustomTypeface()
{
    std::lock_guard<std::mutex> guard(fontconfigLock());
    // Fonts loaded from the collection keep it alive through the font caches; shutting it
    // down releases them, so the collection goes with the last font that uses it.
    pango_fc_font_map_shutdown(PANGO_FC_FONT_MAP(fontCollection));
    g_object_unref(fontCollection);
}

DirectWriteFont::DirectWriteFont(Direct2DContext& context_, const std::shared_ptr<CustomTypeface>& typeface,
                                 const std::string& familyName, const FontProperties& properties)
    : context(&context_)
{
    // Checked before anything is allocated, because the destructor does not run when a constructor
    // throws. The finite test rejects NaN and infinity, the second test zero and negative sizes.
    if (!std::isfinite(properties.size) || !(properties.size > 0.0f))
        checkGraphicsStatus(kelm::status::invalidArgument);

    PangoFontMap* fonts = typeface != nullptr ? typeface->getFontCollection() : context->getFontMap();
    textContext = pango_font_map_create_context(fonts);
    if (textContext == nullptr)
        checkGraphicsStatus(kelm::status::fail);
    if (typeface != nullptr)
        fontCollection = PANGO_FONT_MAP(g_object_ref(typeface->getFontCollection()));

    // No hinting and fractional positions: measurements follow the font's advance widths
    // and agree between measureText and drawText whatever the transform.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(textContext, options);
    cairo_font_options_destroy(options);
    // Pango rounds glyph positions to whole units by default, even with metric hinting off, so
    // this has to be switched off separately.
    pango_context_set_round_glyph_positions(textContext, FALSE);
    pango_context_set_language(textContext, pango_language_from_string("en-us"));

    textFormat = pango_font_description_new();
    pango_font_description_set_family(textFormat, familyName.c_str());
    // An absolute size is in device units, not points, so no resolution scaling applies. Pango
    // stores 1024 units per pixel: size 12 becomes 12288, which getSize divides back to 12.
    pango_font_description_set_absolute_size(textFormat, static_cast<double>(properties.size) * PANGO_SCALE);
    pango_font_description_set_weight(textFormat, static_cast<PangoWeight>(getFontWeightForCode(properties.weight)));
    switch (getFontStyleForCode(properties.style))
    {
    case FontStyle::italic:
        pango_font_description_set_style(textFormat, PANGO_STYLE_ITALIC);
        break;
    case FontStyle::oblique:
        pango_font_description_set_style(textFormat, PANGO_STYLE_OBLIQUE);
        break;
    case FontStyle::normal:
        pango_font_description_set_style(textFormat, PANGO_STYLE_NORMAL);
        break;
    }
    pango_font_description_set_stretch(textFormat, PANGO_STRETCH_NORMAL);
}

DirectWriteFont::~DirectWriteFont()
{
    pango_font_description_free(textFormat);
    g_object_unref(textContext);
    if (fontCollection != nullptr)
        g_object_unref(fontCollection);
}

std::string DirectWriteFont::getFamilyName() const
{
    const char* family = pango_font_description_get_family(textFormat);
    return family != nullptr ? family : "";
}

float DirectWriteFont::getSize() const
{
    return static_cast<float>(pango_font_description_get_size(textFormat)) / PANGO_SCALE;
}

int DirectWriteFont::getWeight() const
{
    return static_cast<int>(pango_font_description_get_weight(textFormat));
}

FontStyle DirectWriteFont::getStyle() const
{
    switch (pango_font_description_get_style(textFormat))
    {
    case PANGO_STYLE_ITALIC:
        return FontStyle::italic;
    case PANGO_STYLE_OBLIQUE:
        return FontStyle::oblique;
    default:
        return FontStyle::normal;
    }
}

PangoLayout* DirectWriteFont::createTextLayout(const std::string& text, float maxWidth, cairo_t* renderTarget)
{
    // The same check as the UTF-16 conversion the text would go through: invalid UTF-8
    // throws std::range_error instead of being drawn as replacement characters.
    kelm::toUtf16String(text);

    // The Pango context is shared by all layouts of this font, so its matrix is set on both paths;
    // otherwise a measurement after a transformed drawing would inherit that transform.
    if (renderTarget != nullptr)
        pango_cairo_update_context(renderTarget, textContext);
    else
        pango_context_set_matrix(textContext, nullptr);

    PangoLayout* layout = pango_layout_new(textContext);
    if (layout == nullptr)
        checkGraphicsStatus(kelm::status::outOfMemory);
    pango_layout_set_font_description(layout, textFormat);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    // The clamp turns negative widths into 0 and keeps the result within an int: 1.0e6 * 1024 is
    // about 1.02e9. A width of 200.5 gives 205312 units. NaN passes through the clamp, so the next
    // line picks -1, no wrapping, without converting it.
    const double widthUnits = std::clamp(static_cast<double>(maxWidth), 0.0, 1.0e6) * PANGO_SCALE;
    pango_layout_set_width(layout, std::isnan(maxWidth) ? -1 : static_cast<int>(widthUnits));
    // Lines break between words; a single word wider than the line is broken inside.
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    switch (textAlignment)
    {
    case 1:
        pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
        break;
    case 2:
        pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
        break;
    case 3:
        pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
        pango_layout_set_justify(layout, TRUE);
        break;
    default:
        pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
        break;
    }
    return layout;
}

Size DirectWriteFont::measureText(const std::string& text)
{
    PangoLayout* layout = createTextLayout(text, 10000.0f, nullptr);
    // Widths do not depend on the alignment drawText left on the text format.
    pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
    // Changes this layout only, before its lines are computed; the alignment stored on the font
    // stays as it was.
    pango_layout_set_justify(layout, FALSE);

    const char* bytes = pango_layout_get_text(layout);
    int widestLine = 0;
    for (GSList* item = pango_layout_get_lines_readonly(layout); item != nullptr; item = item->next)
    {
        auto* line = static_cast<PangoLayoutLine*>(item->data);
        // The width up to the end of the last character that is not white space.
        const char* start = bytes + line->start_index;
        const char* end = start + line->length;
        const char* last = nullptr;
        // Walks back one UTF-8 character at a time. For "ab  " it skips the spaces at bytes 3 and
        // 2 and stops at "b", byte 1.
        for (const char* p = end; p > start;)
        {
            p = g_utf8_find_prev_char(start, p);
            if (p == nullptr)
                break;
            if (!g_unichar_isspace(g_utf8_get_char(p)))
            {
                last = p;
                break;
            }
        }
        // Blank lines add no width but still count in the height, so an empty text measures 1 wide
        // and one line high.
        if (last == nullptr)
            continue;
        int x = 0;
        // The index counts bytes from the start of the whole text, not of the line; TRUE asks for
        // the character's trailing edge, so its own advance is included.
        pango_layout_line_index_to_x(line, static_cast<int>(last - bytes), TRUE, &x);
        PangoRectangle logical;
        pango_layout_line_get_extents(line, nullptr, &logical);
        widestLine = std::max(widestLine, std::abs(x - logical.x));
    }
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    // The lines and the text pointer belong to the layout, so it is released only after the last
    // use of them.
    g_object_unref(layout);
    // With a widest line of 30720 units the width is 30720 / 1024 + 1 = 31.
    return {static_cast<float>(widestLine) / PANGO_SCALE + 1.0f, static_cast<float>(logical.height) / PANGO_SCALE};
}
} // namespace kelm::graphics
