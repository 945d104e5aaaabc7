#include "core/graphics/BitmapImage.h"
#include "core/graphics/Direct2DGraphics.h"
#include "core/graphics/DirectWriteFont.h"
#include "tests/support/ThreadSanitizerCanary.h"

#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace kelm::test::textracecanarytest
{
namespace
{
using namespace kelm::graphics;

/** An object of ours that two drawing threads share. */
struct Caption
{
    std::string text = "Kelm 0";
};

// A frame of its own, so that the report names the writing side of the race.
[[gnu::noinline]] void relabel(Caption& caption, int count)
{
    caption.text[5] = static_cast<char>('0' + count % 10);
}

void drawCaption(const Caption& caption)
{
    BitmapImage bitmap(64, 16, pixelFormatAlpha8);
    Graphics g(bitmap);
    g.setFont(g.getFont("Arial", {10.0f, 2, 0}));
    g.beginDraw();
    g.clear({0, 0, 0, 0});
    g.setColour({1, 1, 1, 1});
    g.drawText({0, 0, 64, 16}, caption.text, 1, 1);
    g.endDraw();
}

/** Lays the caption out with our font, handing its bytes to Pango directly: only Pango reads them there. */
int measureCaptionThroughPango(const Caption& caption)
{
    BitmapImage bitmap(1, 1, pixelFormatAlpha8);
    Graphics g(bitmap);
    auto font = std::dynamic_pointer_cast<DirectWriteFont>(g.getFont("Arial", {10.0f, 2, 0}));
    PangoLayout* layout = font->createTextLayout("", 64.0f, nullptr);
    pango_layout_set_text(layout, caption.text.data(), static_cast<int>(caption.text.size()));
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    return logical.width;
}
} // namespace

// The race: one thread rewrites a caption of ours while another, drawing too, lays the caption out, so that the
// other side of the race is Pango copying the text. Pango's own locks order much of what the two threads do, so
// the rewrite that must race comes after the other thread said, through a relaxed flag that orders nothing, that it
// has laid the caption out. Disabled: it runs only as the canary's child.
TEST(TextRaceCanaryChild, DISABLED_OneThreadRewritesACaptionAnotherDraws)
{
    Caption caption;
    const Caption fixed;
    drawCaption(fixed);
    std::atomic<bool> laidOut{false};
    std::thread reader(
        [&caption, &fixed, &laidOut]
        {
            drawCaption(fixed);
            for (int i = 0; i < 5; ++i)
            {
                measureCaptionThroughPango(caption);
                laidOut.store(true, std::memory_order_relaxed);
            }
        });
    while (!laidOut.load(std::memory_order_relaxed))
        std::this_thread::yield();
    relabel(caption, 1);
    reader.join();
    drawCaption(caption);
}

TEST(TextRaceCanaryTest, TheThreadSanitizerReportsARaceOnOurObjectBetweenThreadsDrawingText)
{
    if (!builtWithThreadSanitizer())
        GTEST_SKIP() << "only the thread-sanitizer build reports races";
    expectRaceReported("TextRaceCanaryChild.DISABLED_OneThreadRewritesACaptionAnotherDraws", "relabel");
}
} // namespace kelm::test::textracecanarytest
