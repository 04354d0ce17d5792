/*
 * Draws centred white text on black into a memory bitmap and copies it into plain pixels that
 * tests can compare with a captured bar.
 */
#include "tests/app_ui/ui_helpers.h"

#include <cairo.h>

#include <cstring>

namespace ui_test {

Pixels ReferenceText(const char* text, int width, int height) {
    CBitmap bitmap;
    EXPECT_TRUE(bitmap.CreateBitmap(width, height));
    CFont font;
    // The bar's own font.
    font.CreateFont(14, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                    DEFAULT_QUALITY, FF_SWISS, nullptr);
    {
        CDC dc;
        dc.CreateCompatibleDC(nullptr);
        dc.SelectObject(&bitmap);
        dc.FillSolidRect(0, 0, width, height, RGB(0, 0, 0));
        dc.SetTextColor(RGB(255, 255, 255));
        dc.SetBkMode(TRANSPARENT);
        dc.SelectObject(&font);
        RECT client{0, 0, width, height};
        dc.DrawText(text, -1, &client, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
    Pixels p;
    p.width = width;
    p.height = height;
    p.data.resize(static_cast<size_t>(width) * height);
    // Cairo may still hold drawing back; the flush brings the surface memory up to date before it
    // is read directly.
    cairo_surface_flush(bitmap.m_surface);
    const unsigned char* data = cairo_image_surface_get_data(bitmap.m_surface);
    int stride = cairo_image_surface_get_stride(bitmap.m_surface);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint32_t v;
            // Rows are stride bytes apart, which may be more than width * 4. The mask drops the
            // unused top byte and leaves 0xRRGGBB.
            std::memcpy(&v, data + y * stride + x * 4, 4);
            p.data[static_cast<size_t>(y) * width + x] = v & 0xFFFFFF;
        }
    }
    return p;
}

}  // namespace ui_test
