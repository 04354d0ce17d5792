// The gradient bar painted on an off-screen window and read back pixel by pixel.
#include <algorithm>

#include "app/progress.h"
#include "tests/app_ui/ui_helpers.h"

namespace {

using ui_test::Pixels;

constexpr COLORREF kStart = RGB(58, 99, 66);     // the dialog's colours
constexpr COLORREF kEnd = RGB(49, 82, 123);
constexpr COLORREF kBackground = RGB(128, 128, 128);

// A bar of a given client size on a window of its own.
class BarTest : public ::testing::Test {
protected:
    void SetUp() override { ui_test::ResetProgressState(); }

    void Make(int width, int height) {
        ASSERT_TRUE(frame_.CreateEx(0, "Frame", "", WS_POPUP | WS_VISIBLE, RECT{0, 0, width + 20, height + 20}, nullptr, 0));
        ASSERT_TRUE(bar_.Create(WS_VISIBLE, RECT{10, 10, 10 + width, 10 + height}, &frame_, 1001));
        bar_.SetRange(0, 100);
        bar_.SetBkColor(kBackground);
        bar_.SetGradient(1);
        bar_.SetStartColor(kStart);
        bar_.SetEndColor(kEnd);
    }

    // Row 0 stays clear of the centred text.
    std::vector<uint32_t> TopRow(const Pixels& p) { return {p.data.begin(), p.data.begin() + p.width}; }

    CWnd frame_;
    CGradientProgressCtrl bar_;
};

// The colour of band i as the bar computes it.
uint32_t BandColour(COLORREF start, COLORREF end, int bands, int i) {
    auto channel = [&](int s, int e) { return static_cast<int>(s + i * (static_cast<double>(e - s) / bands)); };
    return ui_test::Rgb(channel(GetRValue(start), GetRValue(end)), channel(GetGValue(start), GetGValue(end)),
                        channel(GetBValue(start), GetBValue(end)));
}

TEST_F(BarTest, DialogColoursGiveOneBandPerStepOfTheLargestChannel) {
    Make(400, 20);
    bar_.SetPos(100);
    std::vector<uint32_t> row = TopRow(ui_test::Capture(bar_.m_hWnd));
    // Runs of equal colour from left to right.
    std::vector<std::pair<int, uint32_t>> runs;   // start x, colour
    for (int x = 0; x < 400; ++x) {
        if (runs.empty() || runs.back().second != row[x]) runs.push_back({x, row[x]});
    }
    ASSERT_EQ(runs.size(), 57u);   // |123 - 66| steps of blue
    for (int i = 0; i < 57; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(runs[i].first, static_cast<int>(i * (400.0 / 57)));
        EXPECT_EQ(runs[i].second, BandColour(kStart, kEnd, 57, i));
    }
}

// Widths where 57 bands of width / 57 pixels add up to a little less than
// the width in floating point, so the last band's cut right edge falls one
// pixel short of the bar's.
class FullBarWidth : public BarTest, public ::testing::WithParamInterface<int> {};

TEST_P(FullBarWidth, LastBandReachesTheRightEdge) {
    const int width = GetParam();
    Make(width, 20);
    bar_.SetPos(100);
    Pixels p = ui_test::Capture(bar_.m_hWnd);
    const uint32_t last = BandColour(kStart, kEnd, 57, 56);
    const int lastStart = static_cast<int>(56 * (static_cast<double>(width) / 57));
    for (int y : {0, p.height - 1}) {
        SCOPED_TRACE(y);
        for (int x = lastStart; x < width; ++x) ASSERT_EQ(p.At(x, y), last) << x;
    }
}

INSTANTIATE_TEST_SUITE_P(UnevenWidths, FullBarWidth, ::testing::Values(119, 229, 508));

TEST_F(BarTest, HalfwayCutsTheCrossingBandAtTheBar) {
    Make(400, 20);
    bar_.SetPos(50);
    Pixels p = ui_test::Capture(bar_.m_hWnd);
    // Band 28 spans 196..202; the bar ends at 200.
    for (int y : {0, p.height - 1}) {
        EXPECT_EQ(p.At(196, y), BandColour(kStart, kEnd, 57, 28));
        EXPECT_EQ(p.At(199, y), BandColour(kStart, kEnd, 57, 28));
        EXPECT_EQ(p.At(200, y), ui_test::FromColorref(kBackground));
        EXPECT_EQ(p.At(399, y), ui_test::FromColorref(kBackground));
    }
}

TEST_F(BarTest, EqualColoursGiveOneSolidBand) {
    Make(400, 20);
    bar_.SetEndColor(kStart);
    bar_.SetPos(60);
    std::vector<uint32_t> row = TopRow(ui_test::Capture(bar_.m_hWnd));
    for (int x = 0; x < 400; ++x) {
        ASSERT_EQ(row[x], ui_test::FromColorref(x < 240 ? kStart : kBackground)) << x;
    }
}

TEST_F(BarTest, SolidBarWhenTheGradientIsOff) {
    Make(300, 20);
    bar_.SetGradient(0);
    bar_.SetPos(10);
    std::vector<uint32_t> row = TopRow(ui_test::Capture(bar_.m_hWnd));
    EXPECT_EQ(row[29], ui_test::FromColorref(kStart));
    EXPECT_EQ(row[30], ui_test::FromColorref(kBackground));
}

// How far the white text covers each pixel, from 0 to 1. Bands are vertical
// stripes and row 0 is clear of the centred text, so row 0 gives each
// column's colour under the text.
std::vector<double> TextCoverage(const Pixels& p, bool blackBackground) {
    std::vector<double> coverage(p.data.size());
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            uint32_t pixel = p.At(x, y);
            uint32_t under = blackBackground ? 0 : p.At(x, 0);
            double sum = 0;
            for (int shift : {0, 8, 16}) {
                int v = (pixel >> shift) & 0xFF;
                int b = (under >> shift) & 0xFF;
                sum += static_cast<double>(v - b) / (255 - b);
            }
            coverage[static_cast<size_t>(y) * p.width + x] = sum / 3;
        }
    }
    return coverage;
}

// The bar's text is the given one: it covers the same pixels as a reference
// rendering of that text in the bar's font.
void ExpectText(const Pixels& bar, const char* text) {
    std::vector<double> shown = TextCoverage(bar, false);
    std::vector<double> expected = TextCoverage(ui_test::ReferenceText(text, bar.width, bar.height), true);
    double inked = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
        ASSERT_NEAR(shown[i], expected[i], 0.03) << "pixel " << i % bar.width << "," << i / bar.width;
        inked += expected[i];
    }
    EXPECT_GT(inked, 10.0);
}

struct TextCase {
    int position;
    const char* text;
    bool filledFullWidth;
};

TEST_F(BarTest, PercentTextAndFill) {
    const TextCase cases[] = {
        // position  text     bands across the whole width
        {0,          "0%",    false},
        {37,         "37%",   false},
        {150,        "150%",  true},
    };
    Make(400, 20);
    bar_.SetShowPercent(1);
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.position);
        bar_.SetPos(c.position);
        Pixels p = ui_test::Capture(bar_.m_hWnd);
        ExpectText(p, c.text);
        bool background = std::count(p.data.begin(), p.data.begin() + 400, ui_test::FromColorref(kBackground)) > 0;
        EXPECT_EQ(background, !c.filledFullWidth);
        if (c.position == 0) {
            // Under the text, nothing but the background.
            for (int x = 0; x < 400; ++x) EXPECT_EQ(p.At(x, 0), ui_test::FromColorref(kBackground));
        }
    }
}

TEST_F(BarTest, StoredTextWhenThePercentageIsOff) {
    Make(400, 20);
    bar_.SetShowText(1);
    bar_.SetText("Memory");
    bar_.SetPos(20);
    ExpectText(ui_test::Capture(bar_.m_hWnd), "Memory");
}

TEST_F(BarTest, RangeStartsAtItsLowerEndAndAnEmptyUpperEndPaintsNothingFilled) {
    Make(200, 20);
    bar_.SetPos(70);
    bar_.SetRange(0, 0);   // nothing to measure against: no fill, no crash
    bar_.SetPos(5);
    std::vector<uint32_t> row = TopRow(ui_test::Capture(bar_.m_hWnd));
    for (int x = 0; x < 200; ++x) ASSERT_EQ(row[x], ui_test::FromColorref(kBackground)) << x;
    // The common control's own position follows the range.
    bar_.SetRange(10, 20);
    EXPECT_EQ(bar_.GetPos(), 10);
}

}  // namespace
