// The splash window, which also paces start-up through fvlSem.
#pragma once
#include <windows.h>

namespace vt::kernel {

extern bool fvlInit;   // the window has been painted once and released the semaphore
extern HANDLE fvlSem;  // released twice on the first paint; Init waits for both units
extern HWND fvlWnd;

// How start-up got past its two waits for the splash window.
enum class FvlOutcome : LONG { waiting, painted, noWindow, timedOut, notWaited };
extern volatile FvlOutcome fvlOutcome;

// Both of Init's waits together end at most this long after FvlRun started
// the splash thread, whether the window has painted or not.
constexpr DWORD fvlWaitBound = 5000;  // ms

// Set (to anything) for start-up benchmarks only: Init does not wait for the window.
constexpr char fvlNoWaitVariable[] = "VELTRANE_SPLASH_NO_WAIT";

// Called by the Kernel body: starts the splash thread, then Init.
void FvlRun();

// Ends the splash thread before the process ends: a thread of the platform's
// windowing that is cut off in the middle of a call can keep the process from
// ending with its exit code.
void FvlEnd();

// One of Init's two waits for a unit of fvlSem.
void FvlWait();

// What is left of the bound at tick count now, for waits that began at start.
DWORD FvlWaitLeft(DWORD start, DWORD now);

LRESULT CALLBACK FvlWh(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam);
void ApplyRoundCorners(HWND wnd, int margin, int r);
void DrawOval(HDC dc, int l, int t, int r, int b, int s, COLORREF col);
void DrawQuenor(HDC hdc, int size, COLORREF color, COLORREF back);

// Where the window goes on a screen of the given size: centred, rounded down.
POINT FvlOrigin(int screenWidth, int screenHeight);

// The window's fixed appearance.
namespace fvl {
constexpr int width = 360, height = 270, cornerRadius = 15, emblemSize = 70;
constexpr COLORREF background = 0x400000, emblem = 0xA00000, text = 0xFFFFFF;
constexpr UINT classStyle = CS_DBLCLKS | CS_OWNDC | CS_SAVEBITS;
static_assert(classStyle == 0x828);
}  // namespace fvl

}  // namespace vt::kernel
