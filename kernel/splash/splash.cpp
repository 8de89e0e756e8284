/*
 * Shows the splash window on a thread of its own while the main thread goes on into Init. FvlRun
 * creates the semaphore, starts that thread and calls Init, whose two FvlWait calls each take one
 * unit. The first WM_PAINT releases both units, as does a failure to create the thread or the
 * window. A click or loss of activation closes the window and ends the thread; otherwise FvlEnd
 * stops it at shutdown. Both threads report through fvlOutcome, which keeps the first result.
 */
#include "splash.h"

#include "kernel/kernel.h"
#include "kernel/services/floor_division.h"
#include "splash_text.h"

namespace vt::kernel {

bool fvlInit;
HANDLE fvlSem;
HWND fvlWnd;
volatile FvlOutcome fvlOutcome;

namespace {

constexpr DWORD mainThreadAccess = 0xF001B;  // required rights, terminate, suspend/resume, get and set context
constexpr LONG_PTR dialogModalFrame = WS_EX_DLGMODALFRAME;
constexpr LONG_PTR keptStyle = 0xFF3FFFFF;  // all but the caption bits
constexpr char className[] = "VTFVLWND";
constexpr char title[] = "VELTRANE 1.5 beta";

// Tick count from which both waits are measured, so the second gets only what the first left of
// the bound.
DWORD waitStart;
bool noWait;
HANDLE splashThread;
DWORD splashThreadId;
constexpr DWORD endLimit = 1000;  // ms

// The first outcome stays: a paint after a timed-out wait does not hide the timeout.
void Settle(FvlOutcome outcome) {
    // Either thread may settle first, so the test for waiting and the store must be one atomic
    // step.
    __sync_val_compare_and_swap(reinterpret_cast<volatile LONG*>(&fvlOutcome), static_cast<LONG>(FvlOutcome::waiting),
                                static_cast<LONG>(outcome));
}

// Does nothing in this system; called where the first paint would start it.
void CreateSweepThread() {}

// Both units at once, when there will be no paint to release them.
void ReleaseWithoutWindow() {
    Settle(FvlOutcome::noWindow);
    ReleaseSemaphore(fvlSem, 2, nullptr);
}

void DrawLine(HDC dc, int x, int y, const char* s) { TextOutA(dc, x, y, s, lstrlenA(s)); }

HFONT Font(int height) { return CreateFontA(height, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "Georgia"); }

void Paint(HWND wnd) {
    HFONT large = Font(30), medium = Font(15), small = Font(13);
    HDC dc = GetDC(wnd);
    DrawQuenor(dc, fvl::emblemSize, fvl::emblem, fvl::background);
    SetTextColor(dc, fvl::text);
    SetBkColor(dc, fvl::background);
    HGDIOBJ old = SelectObject(dc, large);
    DrawLine(dc, 20, 90, title);
    SelectObject(dc, medium);
    DrawLine(dc, 20, 160, fvl::upperLine);
    SelectObject(dc, small);
    for (int i = 0; i < 3; ++i) DrawLine(dc, 20, 205 + 15 * i, fvl::lowerLines[i]);
    // CS_OWNDC keeps the DC's state between paints, and a font still selected must not be deleted,
    // so the old one goes back first.
    SelectObject(dc, old);
    ReleaseDC(wnd, dc);
    DeleteObject(large);
    DeleteObject(medium);
    DeleteObject(small);
}

// Hidden windows are left alone: one of them in front would leave the
// process without a visible active window.
BOOL CALLBACK FvlCallback(HWND wnd, LPARAM) {
    DWORD process;
    GetWindowThreadProcessId(wnd, &process);
    // For a popup GetParent gives the owner, so owned dialogs are passed over as well as child
    // windows.
    if (process == GetCurrentProcessId() && wnd != fvlWnd && !GetParent(wnd) && IsWindowVisible(wnd))
        SetForegroundWindow(wnd);
    return TRUE;
}

// Must run on the splash thread, as DestroyWindow works only on the thread that created the
// window; FvlWh runs there.
void FvlClose() {
    EnumWindows(FvlCallback, 0);
    DestroyWindow(fvlWnd);
}

DWORD WINAPI FvlSh(void*) {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA wc{};
    wc.style = fvl::classStyle;
    wc.lpfnWndProc = FvlWh;
    wc.cbWndExtra = 4;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = CreateSolidBrush(fvl::background);
    wc.lpszClassName = className;
    RegisterClassA(&wc);
    POINT at = FvlOrigin(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    fvlWnd = CreateWindowExA(0, className, "", WS_POPUP, at.x, at.y, fvl::width, fvl::height, nullptr, nullptr,
                             instance, nullptr);
    if (!fvlWnd) {
        ReleaseWithoutWindow();
        return 0;
    }
    // Shaped while still hidden, so that it does not appear with square corners first.
    ApplyRoundCorners(fvlWnd, 0, fvl::cornerRadius);
    ShowWindow(fvlWnd, SW_SHOWNORMAL);
    SetWindowPos(fvlWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    MSG msg;
    // -1 (an error) ends the loop as well as 0.
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 0;
}

}  // namespace

POINT FvlOrigin(int screenWidth, int screenHeight) {
    // A 1920 by 1080 screen gives (780, 405). On one 359 wide, x is -1, where plain division would
    // give 0.
    return {FloorDiv(screenWidth - fvl::width, 2), FloorDiv(screenHeight - fvl::height, 2)};
}

LRESULT CALLBACK FvlWh(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT:
        if (!fvlInit) {
            // Settled before the units: start-up runs on, and may read the
            // outcome, as soon as the second one is released.
            fvlInit = true;
            Settle(FvlOutcome::painted);
            ReleaseSemaphore(fvlSem, 1, nullptr);
            CreateSweepThread();
            ReleaseSemaphore(fvlSem, 1, nullptr);
        }
        // Paint draws through GetDC, which leaves the update region invalid; DefWindowProcA below
        // validates it, or WM_PAINT would keep coming.
        Paint(wnd);
        break;
    case WM_LBUTTONUP:
        FvlClose();
        // Destroying the window posts no WM_QUIT here, so the message loop would wait on; the
        // thread ends from inside the window procedure instead.
        ExitThread(0);
    case WM_ACTIVATE:
        // The high word tells whether the window is minimized, so only the low word is compared.
        if (LOWORD(wParam) == WA_INACTIVE) {
            FvlClose();
            ExitThread(0);
        }
        break;
    }
    return DefWindowProcA(wnd, message, wParam, lParam);
}

// The shape is the union of four corner circles and two crossing rectangles. For 360 by 270 with
// margin 0 and r 15, the circles are about 30 across and the rectangles span x 15 to 343 and y 15
// to 253. A null wnd means the calling thread's active window.
void ApplyRoundCorners(HWND wnd, int margin, int r) {
    if (!wnd) wnd = GetActiveWindow();
    RECT client, outer;
    GetClientRect(wnd, &client);
    GetWindowRect(wnd, &outer);
    int w = client.right, h = client.bottom;
    int dh = (outer.bottom - outer.top) - h;
    int d = 2 * r;
    HRGN shape = CreateEllipticRgn(margin, margin, d + margin, d + margin);
    HRGN parts[] = {
        CreateEllipticRgn(w - d - 1 - margin, margin, w - margin, d + margin),
        CreateEllipticRgn(margin, h - d - 1 - margin, d + margin, h - margin),
        CreateEllipticRgn(w - d - 1 - margin, h - d - 1 - margin, w - margin, h - margin),
        CreateRectRgn(r + margin, margin, w - r - 2 - margin, h - 1 - margin),
        CreateRectRgn(margin, r + margin, w - 1 - margin, h - r - 2 - margin),
    };
    for (HRGN part : parts) {
        CombineRgn(shape, shape, part, RGN_OR);
        DeleteObject(part);
    }
    SetWindowLongA(wnd, GWL_EXSTYLE, GetWindowLongA(wnd, GWL_EXSTYLE) & ~dialogModalFrame);
    SetWindowLongA(wnd, GWL_STYLE, GetWindowLongA(wnd, GWL_STYLE) & keptStyle);
    // The system owns the region from here on, so unlike the parts it is not deleted.
    SetWindowRgn(wnd, shape, TRUE);
    MoveWindow(wnd, outer.left, outer.top + dh, outer.right - outer.left, outer.bottom - outer.top, TRUE);
}

void DrawOval(HDC dc, int l, int t, int r, int b, int s, COLORREF col) {
    HGDIOBJ made, oldPen, oldBrush;
    if (s < 0) {
        made = CreateSolidBrush(col);
        oldBrush = SelectObject(dc, made);
        oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
        Ellipse(dc, l, t, r + 1, b + 1);
    } else {
        int w = s == 0 ? 1 : s;
        made = CreatePen(PS_SOLID, w, col);
        oldPen = SelectObject(dc, made);
        oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
        // The pen is centred on its path, so the box shrinks to keep the stroke inside: w 3 takes
        // 1 off each side, w 4 takes 2 off left and top and 1 off right and bottom.
        Ellipse(dc, l + FloorDiv(w, 2), t + FloorDiv(w, 2), r - FloorDiv(w - 1, 2), b - FloorDiv(w - 1, 2));
    }
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(made);
}

// The back-coloured oval over the first leaves a ring. With size 70, k is 7, d 35, g 4 and m 140:
// the balls span x 140 to 175, 144 to 171, 148 to 167 and 152 to 163, all 35 high, while the blue
// part falls from 0x80 to 0x38.
void DrawQuenor(HDC hdc, int size, COLORREF color, COLORREF back) {
    constexpr int filled = -1;
    constexpr COLORREF ballStep = 0x180000;
    int k = FloorDiv(size, 10), d = FloorDiv(size, 2), g = FloorDiv(d, 8), m = 2 * size;
    DrawOval(hdc, 0, 2 * k, 4 * size, size, filled, color);
    DrawOval(hdc, 4 * k, FloorDiv(11 * k, 4), 4 * (size - k), size - FloorDiv(3 * k, 4), filled, back);
    COLORREF ball = 0x80FFFF;
    for (int i = 0; i < 4; ++i, ball -= ballStep) DrawOval(hdc, m + i * g, 0, m + d - i * g, d, filled, ball);
}

DWORD FvlWaitLeft(DWORD start, DWORD now) {
    DWORD spent = now - start;  // unsigned: right across the wrap of the tick count
    // With 1200 ms spent 3800 remain; from 5000 on the result is 0, never a wrapped huge wait.
    return spent < fvlWaitBound ? fvlWaitBound - spent : 0;
}

void FvlWait() {
    if (noWait) {
        Settle(FvlOutcome::notWaited);
        return;
    }
    // With 0 left this still takes a unit that is already there, so a late call does not count as
    // a timeout.
    if (WaitForSingleObject(fvlSem, FvlWaitLeft(waitStart, GetTickCount())) == WAIT_TIMEOUT) Settle(FvlOutcome::timedOut);
}

void FvlEnd() {
    if (!splashThread) return;
    // A zero wait only asks whether the thread still runs; a click may have ended it long ago.
    if (WaitForSingleObject(splashThread, 0) == WAIT_TIMEOUT) {
        PostThreadMessageA(splashThreadId, WM_QUIT, 0, 0);
        WaitForSingleObject(splashThread, endLimit);
    }
    CloseHandle(splashThread);
    splashThread = nullptr;
}

void FvlRun() {
    fvlInit = false;
    HANDLE process = GetCurrentProcess();
    // GetCurrentThread gives a pudo handle that means whichever thread uses it; others, such as
    // FreezeAll, need a real one.
    DuplicateHandle(process, GetCurrentThread(), process, &mainThread, mainThreadAccess, FALSE, 0);
    mainThreadId = GetCurrentThreadId();
    // Must exist before the thread starts, since the first paint releases it; the count of 0 makes
    // Init wait.
    fvlSem = CreateSemaphoreA(nullptr, 0, 0x7FFFFFFF, "");
    // With no buffer the call returns the size needed, terminator included, so even an empty value
    // counts as set.
    noWait = GetEnvironmentVariableA(fvlNoWaitVariable, nullptr, 0) > 0;
    waitStart = GetTickCount();
    splashThread = CreateThread(nullptr, 1024, FvlSh, nullptr, 0, &splashThreadId);
    if (!splashThread) ReleaseWithoutWindow();
    Init();
}

}  // namespace vt::kernel
