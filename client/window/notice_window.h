#pragma once
// The notice window: a full-screen window with the logo band (logo, Home, Print, the delay list
// and the confirm button), a line under it, and the browser below. Its procedure lays the
// controls out for the screen's resolution, puts the notice off or finishes it, passes the
// browser host's messages to the page rules, and saves the notice state when it goes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/context/app_context.h"
#include "platform/window.h"
#include "platform/window_controls.h"

namespace tavrin {

inline constexpr int IDC_HOME = 1000;
inline constexpr int IDC_LOGO = 1001;
inline constexpr int IDC_PRINT = 1002;
inline constexpr int IDC_DELAY = 1003;
inline constexpr int IDC_CONFIRM = 1004;
inline constexpr int IDC_WAIT_LABEL = -1;

// Timer 1 of the notice window: the "confirm later" delay is over.
inline constexpr platform::UINT_PTR TIMER_NOTICE_REOPEN = 1;

platform::LRESULT NoticeWndProc(platform::HWND hwnd, platform::UINT message,
                                platform::WPARAM wParam, platform::LPARAM lParam);

// The scale step for a logical resolution: dpi * 4 / 96 within 4 … 10; with mergeOddSteps
// 7 counts as 6 and 9 as 8 (the steps that have a logo and fonts of their own).
int ScaleStep(int dpi, bool mergeOddSteps);
// The logo picture (130 … 134) of a merged scale step.
std::uint32_t LogoPictureFor(int step);
// The heights of the control font and of the label font (negative: character height).
int ControlFontHeight(int step);
int LabelFontHeight(int step);

// The delay list's minutes from an item's pszTimeOut (the default list without one), and the
// label of an entry.
std::vector<std::int32_t> DelayMinutes(const std::optional<std::string>& timeOut);
std::string DelayLabel(std::int32_t minutes);

// Creates and lays out the controls; the browser's rectangle goes to browserRect.
bool CreateControls(platform::HWND hwnd, APP_CONTEXT* pctx, platform::RECT* browserRect);
// Lays the controls and the browser host out again after a display change.
void RelayoutControls(APP_CONTEXT* pctx, platform::HWND hwnd, platform::HWND host);

}  // namespace tavrin
