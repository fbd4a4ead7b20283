// The plug-in's help: two context topics of the compiled help file beside the module, which
// carries the module's own name with the extension ".chm".
#pragma once
#include <cstdint>

#include "platform/Module.h"
#include "platform/WinTypes.h"

// The help file's full path: filled on first use from the module's file name, then kept for the
// life of the process (a module moved or renamed later still finds the file it started with).
// The first fill is not locked; every thread writes the same text.
extern WCHAR g_HelpFilePath[MAX_PATH];

inline constexpr DWORD kHelpTopicUsing = 50;
inline constexpr DWORD kHelpTopicOptions = 51;

// Kind 1 opens the topic on using the plug-in, kind 2 the one on its options; both return 0
// whether or not help could be shown. Any other kind returns -1 and does nothing.
std::int32_t ShowHelp(HWND owner, std::int32_t kind);

// Opens the topic in a help window owned by the desktop; on failure shows the help system's error
// text in a box owned by owner.
void ShowHelpTopic(DWORD contextId, HWND owner);
void ReportHelpError(HWND owner);

// Empties g_HelpFilePath, so that tests can watch its first fill again.
void ForgetHelpFilePathForTests();
