#pragma once

#include "core/graphics/Direct2DContext.h"
#include "core/graphics/Font.h"

#include <memory>
#include <string>

typedef struct _PangoContext PangoContext;
typedef struct _PangoFontDescription PangoFontDescription;
typedef struct _PangoLayout PangoLayout;

namespace kelm::graphics
{
/** A font file made available under a family name of the program's own: a private font
    collection that holds the file's faces and nothing else, so a name outside the file
    still gets the file's face.

    Registering the file goes through fontconfig, which keeps process-wide state: it runs
    under one process-wide lock. Throws the "COM exception: " error for a missing file
    (status 0x80070002) or a file that is not a font (0x88985000). */
class CustomTypeface
{
public:
    explicit CustomTypeface(const std::string& fontFilePath);
    virtual ~CustomTypeface();

    CustomTypeface(const CustomTypeface&) = delete;
    CustomTypeface& operator=(const CustomTypeface&) = delete;

    /** The collection, owned by the typeface; take a reference to keep it longer. */
    PangoFontMap* getFontCollection() const { return fontCollection; }

private:
    PangoFontMap* fontCollection = nullptr;
};

/** A font of a family, size, weight and style from the installed fonts or from a custom
    typeface; it lays out and measures text. Fonts measure without hinting and with
    fractional glyph positions, so widths follow the font's advance widths and do not
    depend on the bitmap drawn into. Made by Direct2DGraphics::getFont; the context must
    outlive it. */
class DirectWriteFont : public Font
{
public:
    /** Throws the "COM exception: " error when the size is not a positive finite number
        (0x80070057) or the text services cannot be set up. */
    DirectWriteFont(Direct2DContext& context, const std::shared_ptr<CustomTypeface>& typeface,
                    const std::string& familyName, const FontProperties& properties);
    ~DirectWriteFont() override;

    DirectWriteFont(const DirectWriteFont&) = delete;
    DirectWriteFont& operator=(const DirectWriteFont&) = delete;

    Size measureText(const std::string& text) override;

    /** The text format's family, em size, weight (100 ... 900) and style. */
    std::string getFamilyName() const;
    float getSize() const;
    int getWeight() const;
    FontStyle getStyle() const;

    /** Whether the font takes its faces from a custom typeface's collection. */
    bool hasFontCollection() const { return fontCollection != nullptr; }

    /** The alignments of the text format, 0 ... 3 and 0 ... 2 as drawText takes them;
        they stay set on the font. Values are checked by drawText. */
    void setTextAlignment(int horizontalAlignment) { textAlignment = horizontalAlignment; }
    void setParagraphAlignment(int verticalAlignment) { paragraphAlignment = verticalAlignment; }
    int getTextAlignment() const { return textAlignment; }
    int getParagraphAlignment() const { return paragraphAlignment; }

    /** A new layout of the UTF-8 text, wrapped at maxWidth, aligned as set; with a render
        target its transform applies, otherwise none does. The caller releases it with
        g_object_unref. Throws std::range_error for invalid UTF-8. */
    PangoLayout* createTextLayout(const std::string& text, float maxWidth, cairo_t* renderTarget);

private:
    Direct2DContext* context;
    PangoFontDescription* textFormat = nullptr;
    PangoFontMap* fontCollection = nullptr;
    PangoContext* textContext = nullptr;
    int textAlignment = 0;
    int paragraphAlignment = 0;
};
} // namespace kelm::graphics
