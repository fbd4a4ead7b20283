// The about-and-options dialog (template IDD_ABOUT): the plug-in's name and version, and the
// background colour picked with the system colour chooser on an owner-drawn swatch.
#pragma once
#include <cstdint>
#include <memory>

#include "platform/Version.h"
#include "platform/WinTypes.h"

// The chooser's 16 custom colours, black at load, kept for later dialogs of the process, never stored.
extern COLORREF g_CustomColors[16];

enum ModuleVersionStatus : std::uint32_t
{
    kVersionOk = 0,
    kVersionNoFileName = 2,
    kVersionNoResource = 3,
    kVersionReadFailed = 4,
    kVersionNoFixedPart = 5,
};

struct ModuleVersionInfo
{
    std::uint32_t status = kVersionOk;
    std::unique_ptr<BYTE[]> buffer;        // the version block, when one was allocated
    const VS_FIXEDFILEINFO* fixed = nullptr; // inside buffer, when found
};

ModuleVersionInfo ReadModuleVersionInfo(HINSTANCE module);

INT_PTR AboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Runs the dialog modally over owner; 0 when it ends, whatever its result (also when it cannot be
// created).
std::int32_t RunAboutDialog(HINSTANCE module, HWND owner);
