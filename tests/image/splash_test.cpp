// The splash window's parts, drawn and run in this process: its place on
// screens of several sizes, the emblem's pixels, the outline ovals, the
// round shape, the releases of the first paint and the bound of the waits.
#include <gtest/gtest.h>

#include <vector>

#include "import_patch.h"
#include "kernel.h"
#include "splash/splash.h"

namespace vt::kernel {

TEST(Splash, CentredOnTheScreenRoundedDown) {
    struct Case {
        int width, height, x, y;
    } cases[] = {
        {1024, 768, 332, 249}, {360, 270, 0, 0}, {361, 271, 0, 0}, {359, 270, -1, 0}, {359, 269, -1, -1},
        {100, 100, -130, -85}, {1920, 1080, 780, 405},
    };
    for (const Case& c : cases) {
        POINT at = FvlOrigin(c.width, c.height);
        EXPECT_EQ(at.x, c.x) << c.width << "x" << c.height;
        EXPECT_EQ(at.y, c.y) << c.width << "x" << c.height;
    }
}

TEST(Splash, BothWaitsTogetherEndAtTheBound) {
    EXPECT_EQ(FvlWaitLeft(1000, 1000), fvlWaitBound);
    EXPECT_EQ(FvlWaitLeft(1000, 1000 + fvlWaitBound - 1), 1u);
    EXPECT_EQ(FvlWaitLeft(1000, 1000 + fvlWaitBound), 0u);
    EXPECT_EQ(FvlWaitLeft(1000, 1000 + 3 * fvlWaitBound), 0u);
    EXPECT_EQ(FvlWaitLeft(0xFFFFFF00, 0x100), fvlWaitBound - 0x200);  // across the wrap of the tick count
}

namespace {

// A 32-bit top-down bitmap filled with one colour, drawn on through a memory DC.
struct Canvas {
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ old;
    uint32_t* bits;
    int width;

    Canvas(int w, int h, COLORREF fill) : width(w) {
        BITMAPINFO info{};
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        dc = CreateCompatibleDC(nullptr);
        void* p;
        bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &p, nullptr, 0);
        bits = static_cast<uint32_t*>(p);
        old = SelectObject(dc, bitmap);
        RECT all{0, 0, w, h};
        HBRUSH brush = CreateSolidBrush(fill);
        FillRect(dc, &all, brush);
        DeleteObject(brush);
    }
    ~Canvas() {
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    COLORREF At(int x, int y) const {
        GdiFlush();
        uint32_t v = bits[y * width + x];  // 0x00RRGGBB
        return RGB(v >> 16 & 0xFF, v >> 8 & 0xFF, v & 0xFF);
    }
};

}  // namespace

TEST(Splash, EmblemPixels) {
    Canvas c(fvl::width, fvl::height, fvl::background);
    DrawQuenor(c.dc, fvl::emblemSize, fvl::emblem, fvl::background);
    struct Point {
        int x, y;
        COLORREF colour;
    } points[] = {
        // the ring: (0, 14, 280, 70) less (28, 19, 252, 65)
        {1, 42, fvl::emblem}, {10, 42, fvl::emblem}, {270, 42, fvl::emblem}, {279, 42, fvl::emblem},
        {100, 18, fvl::emblem}, {140, 68, fvl::emblem}, {139, 17, fvl::emblem},
        {30, 42, fvl::background}, {140, 50, fvl::background}, {250, 42, fvl::background},
        {140, 62, fvl::background}, {140, 12, fvl::background}, {283, 42, fvl::background},
        {140, 73, fvl::background}, {0, 16, fvl::background},
        // the ball: four ever narrower ellipses from x 140 to 175, y 0 to 35
        {141, 17, RGB(255, 255, 128)}, {146, 17, RGB(255, 255, 104)}, {150, 17, RGB(255, 255, 80)},
        {157, 17, RGB(255, 255, 56)}, {157, 2, RGB(255, 255, 56)}, {157, 33, RGB(255, 255, 56)},
        {173, 17, RGB(255, 255, 128)}, {178, 17, fvl::emblem}, {100, 12, fvl::background}, {150, 1, fvl::background},
        // nothing below the ring
        {140, 100, fvl::background}, {300, 42, fvl::background},
    };
    for (const Point& p : points) EXPECT_EQ(c.At(p.x, p.y), p.colour) << "(" << p.x << ", " << p.y << ")";
}

TEST(Splash, OvalOutlineOnlyAndTheOldPenAndBrushBack) {
    Canvas c(60, 40, RGB(0, 0, 0));
    HGDIOBJ pen = GetCurrentObject(c.dc, OBJ_PEN), brush = GetCurrentObject(c.dc, OBJ_BRUSH);
    constexpr COLORREF red = RGB(255, 0, 0);
    DrawOval(c.dc, 0, 0, 40, 20, 3, red);
    EXPECT_EQ(GetCurrentObject(c.dc, OBJ_PEN), pen);
    EXPECT_EQ(GetCurrentObject(c.dc, OBJ_BRUSH), brush);
    EXPECT_EQ(c.At(20, 1), red);   // the top of the outline, inside the box
    EXPECT_EQ(c.At(20, 19), red);  // and its bottom
    EXPECT_EQ(c.At(1, 10), red);
    EXPECT_EQ(c.At(20, 10), RGB(0, 0, 0));  // not filled
    EXPECT_EQ(c.At(42, 10), RGB(0, 0, 0));  // nothing outside the box
    EXPECT_EQ(c.At(20, 22), RGB(0, 0, 0));
    // Width 0 draws one pixel wide: the box's inside stays clear next to its edge.
    DrawOval(c.dc, 0, 0, 40, 20, 0, red);
    EXPECT_EQ(c.At(20, 0), red);
    EXPECT_EQ(c.At(20, 3), RGB(0, 0, 0));
    // Filled: the right and bottom bounds are part of the oval.
    Canvas f(60, 40, RGB(0, 0, 0));
    DrawOval(f.dc, 10, 10, 30, 20, -1, red);
    EXPECT_EQ(f.At(20, 15), red);
    EXPECT_EQ(f.At(20, 20), red);
    EXPECT_EQ(f.At(20, 22), RGB(0, 0, 0));
}

namespace {

HWND HiddenWindow(DWORD style, DWORD exStyle, int w, int h) {
    return CreateWindowExA(exStyle, "STATIC", "", style, 100, 100, w, h, nullptr, nullptr, GetModuleHandleA(nullptr),
                           nullptr);
}

}  // namespace

TEST(Splash, RoundShapeOfTheWindow) {
    HWND wnd = HiddenWindow(WS_POPUP, 0, fvl::width, fvl::height);
    ASSERT_NE(wnd, nullptr);
    RECT before, after;
    GetWindowRect(wnd, &before);
    ApplyRoundCorners(wnd, 0, fvl::cornerRadius);
    GetWindowRect(wnd, &after);
    EXPECT_TRUE(EqualRect(&before, &after));
    HRGN shape = CreateRectRgn(0, 0, 0, 0);
    ASSERT_NE(GetWindowRgn(wnd, shape), ERROR);
    struct Point {
        int x, y;
        bool inside;
    } points[] = {
        {0, 0, false}, {2, 2, false}, {357, 2, false}, {2, 267, false}, {357, 267, false},
        {7, 7, true}, {352, 7, true}, {7, 262, true}, {352, 262, true}, {180, 135, true},
        {15, 0, true}, {0, 15, true}, {358, 135, true}, {359, 135, false}, {180, 268, true}, {180, 269, false},
    };
    for (const Point& p : points) EXPECT_EQ(PtInRegion(shape, p.x, p.y) != 0, p.inside) << "(" << p.x << ", " << p.y << ")";
    DeleteObject(shape);
    DestroyWindow(wnd);
}

TEST(Splash, RoundCornersTakeCaptionAndModalFrameAway) {
    HWND wnd = HiddenWindow(WS_POPUP | WS_CAPTION | WS_SYSMENU, WS_EX_DLGMODALFRAME, 200, 150);
    ASSERT_NE(wnd, nullptr);
    ApplyRoundCorners(wnd, 2, 10);
    EXPECT_EQ(GetWindowLongA(wnd, GWL_STYLE) & WS_CAPTION, 0);
    EXPECT_NE(GetWindowLongA(wnd, GWL_STYLE) & WS_SYSMENU, 0);
    EXPECT_EQ(GetWindowLongA(wnd, GWL_EXSTYLE) & WS_EX_DLGMODALFRAME, 0);
    DestroyWindow(wnd);
}

namespace {

int TakeAll(HANDLE sem) {
    int n = 0;
    while (WaitForSingleObject(sem, 0) == WAIT_OBJECT_0) ++n;
    return n;
}

struct SeenAtRelease {
    FvlOutcome outcome;
    bool init;
};
std::vector<SeenAtRelease> seenAtRelease;
decltype(&ReleaseSemaphore) platformRelease;

BOOL WINAPI RecordingRelease(HANDLE sem, LONG count, LPLONG previous) {
    if (sem == fvlSem) seenAtRelease.push_back({fvlOutcome, fvlInit});
    return platformRelease(sem, count, previous);
}

}  // namespace

// Start-up may run on, and read how it got past its waits, the moment the
// second unit is released: the first paint is settled before either unit.
TEST(Splash, FirstPaintIsSettledBeforeItsUnitsAreReleased) {
    TakeAll(fvlSem);
    HWND wnd = HiddenWindow(WS_POPUP, 0, fvl::width, fvl::height);
    ASSERT_NE(wnd, nullptr);
    FvlOutcome startUp = fvlOutcome;
    fvlOutcome = FvlOutcome::waiting;
    fvlInit = false;
    seenAtRelease.clear();
    {
        tests::ImportPatch patch("kernel32.dll", "ReleaseSemaphore", reinterpret_cast<void*>(&RecordingRelease));
        platformRelease = reinterpret_cast<decltype(&ReleaseSemaphore)>(patch.original());
        FvlWh(wnd, WM_PAINT, 0, 0);
    }
    fvlOutcome = startUp;
    DestroyWindow(wnd);
    EXPECT_EQ(TakeAll(fvlSem), 2);
    ASSERT_FALSE(seenAtRelease.empty());
    for (const SeenAtRelease& seen : seenAtRelease) {
        EXPECT_EQ(seen.outcome, FvlOutcome::painted);
        EXPECT_TRUE(seen.init);
    }
}

// A paint releases two units only while fvlInit is clear, and any later
// paint none. Whether start-up itself saw the first paint depends on how
// busy the display is; the splash window scenario, which runs alone, shows
// that, so here the semaphore is emptied first.
TEST(Splash, FirstPaintReleasesTwiceLaterPaintsNever) {
    TakeAll(fvlSem);
    HWND wnd = HiddenWindow(WS_POPUP, 0, fvl::width, fvl::height);
    ASSERT_NE(wnd, nullptr);
    fvlInit = true;
    FvlWh(wnd, WM_PAINT, 0, 0);
    EXPECT_EQ(TakeAll(fvlSem), 0);
    fvlInit = false;
    FvlWh(wnd, WM_PAINT, 0, 0);
    EXPECT_TRUE(fvlInit);
    EXPECT_EQ(TakeAll(fvlSem), 2);
    FvlWh(wnd, WM_PAINT, 0, 0);
    EXPECT_EQ(TakeAll(fvlSem), 0);
    DestroyWindow(wnd);
}

}  // namespace vt::kernel
