// The framework's contracts: handles, cross-thread sends, dialogs from
// templates, the dialog keys, the application's start and the resources.
#include <cairo.h>

#include <algorithm>
#include <cstring>

#include "app/dialog.h"
#include "res/resources.h"
#include "tests/app_ui/ui_helpers.h"

namespace {

// The progress state is shared by the whole process, and LogoDialog runs a real CKeloReporterDlg,
// which acts on it. It is reset on both sides of each test so that a ready flag or an ended job
// left by one test cannot reach the next dialog.
class FrameworkTest : public ::testing::Test {
protected:
    void SetUp() override { ui_test::ResetProgressState(); }
    void TearDown() override { ui_test::ResetProgressState(); }
};

// Answers WM_USER + 5 with twice its wParam and notes the thread that ran the handler. As the
// tests send a nonzero wParam, an answer of 0 means the handler did not run. The fields are plain,
// so they are read on the window's own thread or after the owning thread is joined.
class Echo : public CWnd {
public:
    std::thread::id handledOn;
    int calls = 0;

protected:
    LRESULT OnEcho(WPARAM w, LPARAM) {
        handledOn = std::this_thread::get_id();
        ++calls;
        return static_cast<LRESULT>(w * 2);
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(Echo, CWnd)
    ON_MESSAGE(WM_USER + 5, OnEcho)
END_MESSAGE_MAP()

bool MakeEcho(Echo& w) { return w.CreateEx(0, "Frame", "", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0); }

class PaintCounter : public CWnd {
public:
    int paints = 0;

protected:
    void OnPaint() {
        // Nothing is drawn, but in MFC constructing the paint DC is what validates the update
        // region; without it the window would go on asking to be painted.
        CPaintDC dc(this);
        ++paints;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(PaintCounter, CWnd)
    ON_WM_PAINT()
END_MESSAGE_MAP()

// Without a display, and with nobody asking for off-screen pixels, a window
// has no back buffer and is never painted; asked for, it is.
TEST_F(FrameworkTest, HeadlessWindowsAreNotPaintedUnlessTheirPixelsAreAskedFor) {
    const char* display = std::getenv("DISPLAY");
    // Copied, because the pointer from getenv need not survive the unsetenv below. An empty string
    // stands for no display, and then nothing is restored at the end.
    const std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    for (bool offscreen : {false, true}) {
        SCOPED_TRACE(offscreen ? "off screen on request" : "headless");
        mfc::SetOffscreen(offscreen);
        PaintCounter w;
        ASSERT_TRUE(w.CreateEx(0, "Frame", "", WS_POPUP, RECT{0, 0, 20, 20}, nullptr, 0));
        w.ShowWindow(SW_SHOW);
        // Both routes to a paint are tried: UpdateWindow for the first invalidation, then draining
        // PaintPending for the second.
        w.Invalidate(TRUE);
        w.UpdateWindow();
        w.Invalidate(TRUE);
        while (mfc::PaintPending()) {
        }
        std::vector<uint32_t> pixels;
        int width = 0, height = 0;
        EXPECT_EQ(w.paints > 0, offscreen);
        EXPECT_EQ(mfc::CaptureClient(w.m_hWnd, pixels, width, height), offscreen);
        w.DestroyWindow();
    }
    if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
}

TEST_F(FrameworkTest, HandlesAreNeverReused) {
    Echo first;
    ASSERT_TRUE(MakeEcho(first));
    HWND old = first.m_hWnd;
    EXPECT_TRUE(first.DestroyWindow());
    EXPECT_EQ(first.m_hWnd, nullptr);
    EXPECT_FALSE(IsWindow(old));
    Echo second;
    ASSERT_TRUE(MakeEcho(second));
    EXPECT_NE(second.m_hWnd, old);
    // A live Echo would answer 2 here. Neither the destroyed handle nor a number that was never a
    // handle may reach the second window, as its call count confirms.
    EXPECT_EQ(SendMessage(old, WM_USER + 5, 1, 0), 0);
    EXPECT_EQ(SendMessage(reinterpret_cast<HWND>(0x7777), WM_USER + 5, 1, 0), 0);
    EXPECT_EQ(second.calls, 0);
}

TEST_F(FrameworkTest, SendFromAnotherThreadRunsOnTheWindowsThreadAndWaits) {
    Echo target;
    ASSERT_TRUE(MakeEcho(target));
    std::atomic<bool> finished{false};
    LRESULT answer = 0;
    std::thread sender([&] {
        answer = SendMessage(target.m_hWnd, WM_USER + 5, 21, 0);
        finished = true;
    });
    // Pump this thread's messages until the send has been answered.
    ASSERT_TRUE(ui_test::WaitFor([&] {
        // The send can only be handled while the owning thread dispatches, so this thread must
        // pump before it joins; joining first would leave both threads waiting on each other. The
        // handler doubles 21, which gives the 42 checked below.
        while (mfc::DispatchOne(nullptr)) {
        }
        return finished.load();
    }));
    sender.join();
    EXPECT_EQ(answer, 42);
    EXPECT_EQ(target.handledOn, std::this_thread::get_id());
}

TEST_F(FrameworkTest, DestroyingAWindowAnswersSendsStillWaitingForIt) {
    Echo target;
    ASSERT_TRUE(MakeEcho(target));
    HWND hwnd = target.m_hWnd;
    // Starts at a value that neither outcome produces: the handler would give 42 and an abandoned
    // send gives 0.
    LRESULT answer = -1;
    std::thread sender([&] { answer = SendMessage(hwnd, WM_USER + 5, 21, 0); });
    // This thread does not pump: the send stays queued until the window goes.
    std::shared_ptr<mfc::ThreadQueue> queue = mfc::CurrentQueue();
    // Waits until the send is really in this thread's queue, read under the queue's lock.
    // Destroying the window earlier would only test a send to a dead handle, which is the later
    // case.
    ASSERT_TRUE(ui_test::WaitFor([&] {
        std::lock_guard<std::mutex> lock(queue->mutex);
        return !queue->sent.empty();
    }));
    target.DestroyWindow();
    sender.join();
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(target.calls, 0);
    // Later sends answer at once.
    std::thread late([&] { answer = SendMessage(hwnd, WM_USER + 5, 21, 0); });
    // Joined without pumping, so a send that waited for the vanished window would hang the test
    // here.
    late.join();
    EXPECT_EQ(answer, 0);
}

TEST_F(FrameworkTest, WindowsEndWithTheirThread) {
    // The C++ object outlives the thread that created its window. The thread ends without calling
    // DestroyWindow, so the handle must be ended and m_hWnd cleared by the thread's end alone.
    Echo window;
    HWND hwnd = nullptr;
    std::thread owner([&] {
        ASSERT_TRUE(MakeEcho(window));
        hwnd = window.m_hWnd;
    });
    owner.join();
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(window.m_hWnd, nullptr);
    EXPECT_EQ(SendMessage(hwnd, WM_USER + 5, 1, 0), 0);
    EXPECT_EQ(window.calls, 0);
}

// The template's layout in pixels, checked from inside the running dialog.
class LayoutDialog : public CDialog {
public:
    LayoutDialog() : CDialog(IDD_REPORTER_DIALOG) {}
    std::vector<RECT> rects;   // client of the dialog, then each control's window rectangle
    std::string label, step;
    int keyToPost = 0;
    // Zero posts nothing, and the modal run then has nothing from this class to end it.
    UINT messageToPost = 0;

    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        RECT r;
        GetClientRect(&r);
        rects.push_back(r);
        // The order must match the rows of expected[] in the layout test, after the dialog's
        // client rectangle.
        for (int id : {IDC_LOGO_FRAME, IDC_PROGRESS, IDC_STEP_TEXT, IDC_SCANNING_LABEL}) {
            CWnd* control = GetDlgItem(id);
            control->GetWindowRect(&r);
            // GetWindowRect answers in screen coordinates; converting makes the result independent
            // of where the dialog is placed.
            ScreenToClient(&r);
            rects.push_back(r);
        }
        char text[32];
        GetDlgItem(IDC_SCANNING_LABEL)->GetWindowText(text, sizeof text);
        label = text;
        GetDlgItem(IDC_STEP_TEXT)->GetWindowText(text, sizeof text);
        step = text;
        // Posted, not sent, so that it is handled by the modal loop after initialisation has
        // finished.
        if (messageToPost) PostMessage(messageToPost, static_cast<WPARAM>(keyToPost), 0);
        return TRUE;
    }
};

TEST_F(FrameworkTest, DialogTemplateInPixelsOfBaseUnitsSixByThirteen) {
    LayoutDialog dialog;
    dialog.messageToPost = WM_KEYDOWN;
    dialog.keyToPost = VK_ESCAPE;
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(dialog.m_hWnd, nullptr);
    // Horizontal units become pixels by 6/4 and vertical ones by 13/8, with position and size
    // rounded separately. For the logo frame, x is 7 * 6/4 = 10.5, so 11, and the width 15 * 6/4 =
    // 22.5, so 23, giving a right edge of 34. Rounding the far edge itself, 22 * 6/4, would give
    // 33.
    const RECT expected[] = {
        {0, 0, 534, 234},      // 356 x 144 units
        {11, 11, 34, 32},      // logo frame at 7,7, 15 x 13
        {11, 202, 524, 223},   // progress at 7,124, 342 x 13
        {75, 177, 161, 193},   // step text at 50,109, 57 x 10
        {11, 177, 67, 193},    // label at 7,109, 37 x 10
    };
    ASSERT_EQ(dialog.rects.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(dialog.rects[i].left, expected[i].left);
        EXPECT_EQ(dialog.rects[i].top, expected[i].top);
        EXPECT_EQ(dialog.rects[i].right, expected[i].right);
        EXPECT_EQ(dialog.rects[i].bottom, expected[i].bottom);
    }
    EXPECT_EQ(dialog.label, "Scanning");
    EXPECT_EQ(dialog.step, "...");
}

TEST_F(FrameworkTest, DialogKeysAndCloseButton) {
    struct Case {
        UINT message;
        int key;
        INT_PTR result;
    };
    const Case cases[] = {
        // message     key         result
        {WM_KEYDOWN,   VK_RETURN,  IDOK},
        {WM_KEYDOWN,   VK_ESCAPE,  IDCANCEL},
        {WM_CLOSE,     0,          IDCANCEL},   // the window's close button
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        LayoutDialog dialog;
        dialog.messageToPost = c.message;
        dialog.keyToPost = c.key;
        EXPECT_EQ(dialog.DoModal(), c.result);
    }
}

TEST_F(FrameworkTest, MissingTemplateFailsTheModalRun) {
    CDialog dialog(4242);
    // The result differs from both IDOK and IDCANCEL, so a failed start cannot be taken for a
    // user's choice.
    EXPECT_EQ(dialog.DoModal(), -1);
}

// A dialog that shows the logo, checked pixel by pixel from its own thread.
class LogoDialog : public CKeloReporterDlg {
public:
    // Filled on the dialog's thread while its window still exists, and read by the test after
    // DoModal has returned.
    ui_test::Pixels client;

protected:
    BOOL OnInitDialog() override {
        CKeloReporterDlg::OnInitDialog();
        // Puts the capture off until the modal loop runs, when initialisation is complete.
        PostMessage(WM_USER + 100);
        return TRUE;
    }
    LRESULT WindowProc(UINT message, WPARAM w, LPARAM l) override {
        if (message != WM_USER + 100) return CKeloReporterDlg::WindowProc(message, w, l);
        // Carries out outstanding painting before the pixels are read; the capture must also come
        // before EndDialog, while the window is still there.
        mfc::PaintPending();
        client = ui_test::Capture(m_hWnd);
        EndDialog(IDOK);
        return 0;
    }
};

TEST_F(FrameworkTest, DialogPaintsTheLogoAtTheFrameAndTheEmptyBar) {
    LogoDialog dialog;
    EXPECT_EQ(dialog.DoModal(), IDOK);
    CBitmap logo;
    ASSERT_TRUE(logo.LoadBitmap(IDB_LOGO));
    BITMAP info{};
    logo.GetBitmap(&info);
    ASSERT_EQ(info.bmWidth, 512);
    ASSERT_EQ(info.bmHeight, 157);
    CDC memory;
    memory.CreateCompatibleDC(nullptr);
    memory.SelectObject(&logo);
    ui_test::Pixels expected;
    {
        // The logo's own pixels, blitted onto a bitmap of its size.
        CBitmap copy;
        copy.CreateBitmap(512, 157);
        CDC target;
        target.CreateCompatibleDC(nullptr);
        target.SelectObject(&copy);
        target.BitBlt(0, 0, 512, 157, &memory, 0, 0, SRCCOPY);
        // Cairo requires a flush before a surface's memory is read directly, so that pending
        // drawing has reached it.
        cairo_surface_flush(copy.m_surface);
        expected.width = 512;
        expected.height = 157;
        const unsigned char* data = cairo_image_surface_get_data(copy.m_surface);
        int stride = cairo_image_surface_get_stride(copy.m_surface);
        for (int y = 0; y < 157; ++y)
            for (int x = 0; x < 512; ++x) {
                uint32_t v;
                // Rows are stepped by the stride, which may exceed width * 4. The mask below drops
                // the top byte, which holds no colour.
                std::memcpy(&v, data + y * stride + x * 4, 4);
                expected.data.push_back(v & 0xFFFFFF);
            }
    }
    ASSERT_EQ(dialog.client.width, 534);
    // The frame control gives only the top left corner, 11,11. The control is 23 by 21 pixels, yet
    // the logo must appear at its full 512 by 157, unscaled and unclipped.
    for (int y = 0; y < 157; ++y)
        for (int x = 0; x < 512; ++x) ASSERT_EQ(dialog.client.At(11 + x, 11 + y), expected.At(x, y)) << x << "," << y;
    // Outside the logo the dialog's face colour; the bar (inside its border) grey.
    EXPECT_EQ(dialog.client.At(5, 5), ui_test::FromColorref(GetSysColor(COLOR_BTNFACE)));
    EXPECT_EQ(dialog.client.At(11, 202), 0u);   // the bar's border
    EXPECT_EQ(dialog.client.At(13, 204), ui_test::Rgb(128, 128, 128));
}

TEST_F(FrameworkTest, LogoIsAnEightBitPicture) {
    const res::Entry* bitmap = res::Find(res::kTypeBitmap, IDB_LOGO);
    ASSERT_NE(bitmap, nullptr);
    // The resource holds a 40-byte BITMAPINFOHEADER, 256 palette entries of 4 bytes, then one byte
    // per pixel: 40 + 1024 + 80384 = 81448 bytes at least. A width of 512 is a multiple of 4, so
    // the rows need no padding.
    ASSERT_GE(bitmap->size, 40u + 1024u + 512u * 157u);
    // Read through memcpy because the resource bytes need not be aligned. The offsets used below
    // are the header's width (4), height (8), bits per pixel (14) and colours used (32).
    auto u32 = [&](size_t at) { uint32_t v; std::memcpy(&v, bitmap->data + at, 4); return v; };
    auto u16 = [&](size_t at) { uint16_t v; std::memcpy(&v, bitmap->data + at, 2); return v; };
    EXPECT_EQ(u32(4), 512u);
    EXPECT_EQ(u32(8), 157u);
    EXPECT_EQ(u16(14), 8u);
    EXPECT_EQ(u32(32), 256u);
    // A picture, not a flat field: many of the 256 colours are used.
    std::vector<bool> used(256);
    for (size_t i = 40 + 1024; i < bitmap->size; ++i) used[bitmap->data[i]] = true;
    EXPECT_GT(std::count(used.begin(), used.end(), true), 150);
}

TEST_F(FrameworkTest, VersionManifestAndIcon) {
    const res::Entry* version = res::Find(res::kTypeVersion, 1);
    ASSERT_NE(version, nullptr);
    const uint8_t signature[] = {0xBD, 0x04, 0xEF, 0xFE};
    // The fixed version block follows a header and key string, so it is found by its signature,
    // stored low byte first. Skipping 8 bytes passes the signature and the structure's version;
    // the four words after it are the file version and then the product version, high half first.
    const uint8_t* found = std::search(version->data, version->data + version->size, std::begin(signature), std::end(signature));
    ASSERT_NE(found, version->data + version->size);
    uint32_t words[4];
    std::memcpy(words, found + 8, sizeof words);
    EXPECT_EQ(words[0], 0x00010000u);   // 1.0
    EXPECT_EQ(words[1], 0x00050001u);   // .5.1
    EXPECT_EQ(words[2], 0x00010000u);
    EXPECT_EQ(words[3], 0x00050001u);

    for (int id : {1, 129}) {
        const res::Entry* manifest = res::Find(res::kTypeManifest, id);
        ASSERT_NE(manifest, nullptr);
        // Built with an explicit size, so the search does not depend on a terminating zero in the
        // resource.
        std::string text(reinterpret_cast<const char*>(manifest->data), manifest->size);
        EXPECT_NE(text.find("level=\"highestAvailable\" uiAccess=\"false\""), std::string::npos);
        EXPECT_NE(text.find("<description>Qerd</description>"), std::string::npos);
    }

    HICON icon = mfc::LoadIconResource(IDR_MAINFRAME);
    const mfc::IconImage* image = mfc::FindIcon(icon);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 16);
    EXPECT_EQ(image->height, 16);
}

class NoLoopApp : public CWinApp {
public:
    int runs = 0;
    BOOL InitInstance() override { return FALSE; }
    int Run() override {
        // Counts entries to the message loop; the count must stay at zero when InitInstance
        // answers FALSE.
        ++runs;
        return CWinApp::Run();
    }
    int ExitInstance() override { return 7; }
};

TEST_F(FrameworkTest, InitInstanceAnsweringFalseGoesStraightToExitInstance) {
    // The object is not passed to AfxWinMain: as in MFC, constructing it makes it the current
    // application. The 7 from ExitInstance must come back as the result of the whole run.
    NoLoopApp app;
    EXPECT_EQ(AfxWinMain(), 7);
    EXPECT_EQ(app.runs, 0);
}

}  // namespace
