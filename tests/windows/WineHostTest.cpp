// glyphora.dll seen by a host on the real Windows interfaces (run under Wine by CTest): loaded only
// through LoadLibraryW and GetProcAddress, as a viewer loads it. One group of cases per run:
//   glyphora-wine-tests.exe exports|before-init|info|registry|dialog|open|help-refused|help-using|help-options|unload
// Each case loads the DLL anew, so no case sees another's process-wide state.
#include <windows.h>

#include <d2d1_3.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include "entry/IDP_Exports.h"

namespace {

std::atomic<int> g_Passed{0}; // the dialog cases check from the thread that drives the dialog
std::atomic<int> g_Failed{0};

// A failed check is counted and printed but does not end the case, so code after a check has to
// guard itself before it uses a result that may be null.
void Check(bool ok, const std::string& what)
{
    (ok ? g_Passed : g_Failed)++;
    if (!ok)
        std::printf("FAILED: %s\n", what.c_str());
}

std::wstring FolderOfProgram()
{
    // 32768 characters hold the longest path Windows can give, so the name is not cut short.
    std::vector<wchar_t> path(32768);
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    std::wstring folder(path.data(), n);
    // Keeps the last separator: C:\t\a.exe leaves C:\t\. With no separator at all, npos + 1 wraps
    // to 0 and the folder becomes empty.
    folder.erase(folder.find_last_of(L"\\/") + 1);
    return folder;
}

const std::wstring& DllPath()
{
    // Built on the first call and kept for the whole run, so the reference handed out stays valid.
    static const std::wstring path = FolderOfProgram() + L"glyphora.dll";
    return path;
}

// What OutputDebugStringW sends while no debugger is attached: Windows raises the wide form
// first, Wine the narrow one; either is taken.
std::vector<std::string>& DebugLines()
{
    static std::vector<std::string> lines;
    return lines;
}

// The debug output functions raise an exception whose second parameter points at the text.
// Answering "continue execution" makes that raise return as if a debugger had taken the message.
LONG CALLBACK CaptureDebugOutput(EXCEPTION_POINTERS* pointers)
{
    const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
    // The text is read from parameter 1, so a record with fewer than two is passed on before
    // anything is indexed.
    if (record.NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    if (record.ExceptionCode == DBG_PRINTEXCEPTION_WIDE_C) {
        const auto* text = reinterpret_cast<const wchar_t*>(record.ExceptionInformation[1]);
        std::string narrow;
        // Characters outside ASCII become '?', which is enough for the searches for plain names
        // made in these lines.
        for (; text != nullptr && *text != 0; ++text)
            narrow += *text < 0x80 ? static_cast<char>(*text) : '?';
        DebugLines().push_back(narrow);
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    if (record.ExceptionCode == DBG_PRINTEXCEPTION_C) {
        DebugLines().emplace_back(reinterpret_cast<const char*>(record.ExceptionInformation[1]));
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    // Every other exception goes on to its usual handler, so a crash in a case still shows as a
    // crash.
    return EXCEPTION_CONTINUE_SEARCH;
}

// The loaded DLL and its entry points; freed when it goes (the result kept for the unload case).
struct PlugIn
{
    // LoadLibraryW merely counts up a DLL that is still loaded, so the state is fresh only when
    // the previous PlugIn has gone. The registry loop and the dialog blocks scope theirs for that
    // reason.
    HMODULE module = LoadLibraryW(DllPath().c_str());

    template <typename F>
    F Get(const char* name) const
    {
        // The step through void* avoids a direct cast between unlike function types, which
        // compilers warn about. Nothing checks F against the real signature, so callers pass the
        // types from IDP_Exports.h; a missing export gives null.
        return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    }
    std::int32_t Init() const
    {
        // Zeroed parameters are enough for these cases. The result is returned for the cases that
        // check it; the others call Init just for its effect.
        IDP_InitParams params{};
        return Get<IDP_Init_t>("IDP_Init")(&params);
    }
    BOOL Free()
    {
        const BOOL freed = FreeLibrary(module);
        // Cleared so that the destructor does not free the same handle a second time.
        module = nullptr;
        return freed;
    }
    PlugIn() = default;
    // A copy would hold the same handle and free it twice.
    PlugIn(const PlugIn&) = delete;
    PlugIn& operator=(const PlugIn&) = delete;
    ~PlugIn()
    {
        if (module != nullptr)
            FreeLibrary(module);
    }
};

// Exports walks this list, so a new entry point is covered only once its name is added here.
const char* const kEntryPoints[] = {"IDP_Init",         "IDP_GetPlugInInfo", "IDP_ShowPlugInDialog", "IDP_OpenImage",
                                    "IDP_OpenImageW",   "IDP_CloseImage",    "IDP_GetImageInfo",     "IDP_GetPageInfo",
                                    "IDP_PageDecode",   "IDP_Help",          "ReloadOptions"};

// A red picture of 40 by 20. The array ends in a null that is not part of the document, hence the
// sizeof kSvg - 1 wherever it is opened.
const char kSvg[] = "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='20'>"
                    "<rect width='40' height='20' fill='#f00'/></svg>";

void Exports()
{
    PlugIn plugIn;
    Check(plugIn.module != nullptr, "LoadLibraryW loads glyphora.dll");
    for (const char* name : kEntryPoints)
        Check(plugIn.Get<void (*)()>(name) != nullptr, std::string("exports ") + name);
    // zlib's interface, under zlib's names.
    using ZlibVersion = const char* (*)();
    const auto zlibVersion = plugIn.Get<ZlibVersion>("zlibVersion");
    // Compares the first two characters, so any 1.x release passes and a 2.0 would not. The null
    // test comes first because the function is called in the same expression.
    Check(zlibVersion != nullptr && std::strncmp(zlibVersion(), "1.", 2) == 0, "exports zlibVersion");
    // Here null is the pass: GetProcAddress must not find these names.
    for (const char* hidden : {"DllMain", "ReadOptions", "TraceDebugMessage"})
        Check(plugIn.Get<void (*)()>(hidden) == nullptr, std::string("does not export ") + hidden);
}

// Init is left out on purpose in this case; each call below runs against a DLL that has been
// loaded and nothing more.
void BeforeInit()
{
    PlugIn plugIn;
    IDP_OpenParams open{};
    open.data = reinterpret_cast<const BYTE*>(kSvg);
    open.dataSize = sizeof kSvg - 1;
    DecodeImg* image = reinterpret_cast<DecodeImg*>(1);
    Check(plugIn.Get<IDP_OpenImageW_t>("IDP_OpenImageW")(&open, &image) == IDP_ERR_GENERAL,
          "IDP_OpenImageW before IDP_Init is refused");
    IDP_OpenParamsA openA{};
    Check(plugIn.Get<IDP_OpenImage_t>("IDP_OpenImage")(&openA, &image) == IDP_ERR_GENERAL,
          "IDP_OpenImage before IDP_Init is refused");
    Check(plugIn.Get<IDP_CloseImage_t>("IDP_CloseImage")(nullptr) == IDP_ERR_GENERAL,
          "IDP_CloseImage before IDP_Init is refused");
    // No thread drives a dialog in this case, so one that did appear would hold up the run until
    // someone closed it.
    Check(plugIn.Get<IDP_ShowPlugInDialog_t>("IDP_ShowPlugInDialog")(nullptr) == IDP_ERR_GENERAL,
          "IDP_ShowPlugInDialog before IDP_Init is refused (no dialog shown)");
    IDP_PlugInInfo* info = nullptr;
    // The one call here that succeeds without IDP_Init: it must still hand out a record, with
    // level and format count both zero.
    Check(plugIn.Get<IDP_GetPlugInInfo_t>("IDP_GetPlugInInfo")(&info) == IDP_OK && info != nullptr &&
              info->interfaceLevel == 0 && info->formatCount == 0,
          "IDP_GetPlugInInfo before IDP_Init gives the empty record");
}

std::wstring VersionString(const std::vector<BYTE>& block, const wchar_t* name)
{
    void* value = nullptr;
    UINT length = 0;
    // The strings are filed under language and code page in hex: 0409 is US English, 04b0 is 1200,
    // Unicode. Strings stored under another pair are not found and come back empty.
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    if (!VerQueryValueW(block.data(), path.c_str(), &value, &length) || length == 0)
        return {};
    // The value points into the block; returning a wstring copies it, so the result does not
    // depend on how long the block lives.
    return static_cast<const wchar_t*>(value);
}

void Info()
{
    PlugIn plugIn;
    Check(plugIn.Init() == IDP_OK, "IDP_Init");
    IDP_PlugInInfo* info = nullptr;
    Check(plugIn.Get<IDP_GetPlugInInfo_t>("IDP_GetPlugInInfo")(&info) == IDP_OK && info != nullptr,
          "IDP_GetPlugInInfo");
    // Check has already counted the failure; leaving here keeps the lines below from reading
    // through null.
    if (info == nullptr)
        return;
    Check(info->interfaceLevel == 200, "interface level 200");
    Check(std::strcmp(info->description, "SVG Image Decode Library") == 0, "description from string 1");
    Check(info->formatCount == 1 && info->formats != nullptr, "one format");
    if (info->formats == nullptr)
        return;
    const IDP_FormatInfo& format = info->formats[0];
    Check(format.formatTag == IDP_FORMAT_TAG_SVG, "format tag SVG");
    Check(std::strcmp(format.description, "Scalable Vector Graphics") == 0, "format description from string 2");
    Check(std::strcmp(format.shortName, "SVG") == 0 && std::strcmp(format.name, "SVG") == 0 &&
              std::strcmp(format.shortName2, "SVG") == 0,
          "format names");
    Check(std::strcmp(format.mimeType, "image/svg") == 0 && format.flags == 0x48A1DC, "MIME type and flags");

    // The version resource, as Explorer and the about box read it.
    DWORD handle = 0;
    // Returns 0 when the file has no version resource. The block is then empty and the check below
    // fails before GetFileVersionInfoW is called.
    const DWORD size = GetFileVersionInfoSizeW(DllPath().c_str(), &handle);
    std::vector<BYTE> block(size);
    Check(size > 0 && GetFileVersionInfoW(DllPath().c_str(), handle, size, block.data()), "version resource");
    void* fixed = nullptr;
    UINT length = 0;
    // Each DWORD packs two parts, the higher one first: 0x00010001 is 1.1, and 0x07240000 is
    // 1828.0, as 0x724 = 7 * 256 + 36 = 1828.
    Check(VerQueryValueW(block.data(), L"\\", &fixed, &length) && length == sizeof(VS_FIXEDFILEINFO) &&
              static_cast<VS_FIXEDFILEINFO*>(fixed)->dwFileVersionMS == 0x00010001 &&
              static_cast<VS_FIXEDFILEINFO*>(fixed)->dwFileVersionLS == 0x07240000,
          "file version 1.1.1828.0");
    Check(VersionString(block, L"OriginalFilename") == L"glyphora.dll", "original file name glyphora.dll");
    Check(VersionString(block, L"ProductVersion") == L"1.1.1828.0", "product version text");
}

// Makes wide text printable in a failure message; a character outside ASCII shows as '?'.
std::string Narrow(const std::wstring& text)
{
    std::string narrow;
    for (wchar_t c : text)
        narrow += c < 0x80 ? static_cast<char>(c) : '?';
    return narrow;
}

// The option's key, as the registry holds it for the current user.
constexpr wchar_t kKey[] = L"Software\\Quelbrin Systems\\PlugIns\\Glyphora";
// Has to be the name the DLL itself uses, or the checks would look at a value it does not touch.
constexpr wchar_t kValue[] = L"BackgroundColor";

void DeleteOptionKey()
{
    // Results are ignored because a key that is already missing is the state wanted. The tree goes
    // first, since RegDeleteKeyW refuses a key that still has subkeys.
    RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
    RegDeleteKeyW(HKEY_CURRENT_USER, kKey);
}

bool SetOption(DWORD type, const std::vector<BYTE>& bytes)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    // REG_NONE without bytes stops after creating the key, which sets up the case of a key that
    // has no value.
    const LSTATUS status = bytes.empty() && type == REG_NONE
                               ? ERROR_SUCCESS
                               : RegSetValueExW(key, kValue, 0, type, bytes.data(), static_cast<DWORD>(bytes.size()));
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

struct StoredValue
{
    LSTATUS status = ERROR_FILE_NOT_FOUND;
    DWORD type = REG_NONE;
    std::vector<BYTE> bytes;
};

StoredValue ReadOption()
{
    StoredValue stored;
    // More than the longest value stored here, which is 8 bytes. A value over 64 bytes would fail
    // the read and come back without bytes.
    stored.bytes.resize(64);
    DWORD size = static_cast<DWORD>(stored.bytes.size());
    // RRF_RT_ANY takes a value of whatever type and reports it, so the cases can tell REG_BINARY
    // from REG_DWORD.
    stored.status = RegGetValueW(HKEY_CURRENT_USER, kKey, kValue, RRF_RT_ANY, &stored.type, stored.bytes.data(), &size);
    // Cut to the size actually read so that bytes can be compared as a whole; a failed read leaves
    // it empty.
    stored.bytes.resize(stored.status == ERROR_SUCCESS ? size : 0);
    return stored;
}

bool KeyExists()
{
    HKEY key = nullptr;
    // Opens without creating, unlike SetOption, so asking does not bring about the key that is
    // being asked for.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// Finds this process's top-level dialog with the caption, waiting for it to appear (bounded).
HWND WaitForDialog(const wchar_t* caption)
{
    // 1000 attempts with 10 ms between them give up after about ten seconds.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // #32770 is the window class of the standard Windows dialogs.
        if (HWND window = FindWindowW(L"#32770", caption)) {
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            // Another process may show a dialog with the same caption, and a dialog exists before
            // it is visible, while it is still being initialised. Both are passed over.
            if (process == GetCurrentProcessId() && IsWindowVisible(window))
                return window;
        }
        Sleep(10);
    }
    return nullptr;
}

// Runs the about-and-options dialog; `drive` acts on it from another thread once it is shown.
bool RunDialog(const PlugIn& plugIn, const std::function<void(HWND)>& drive)
{
    // Shared with the thread by address. It lives in this stack frame, which the wait below keeps
    // in place until the thread has ended.
    struct Driver
    {
        const std::function<void(HWND)>* drive;
        bool found = false;
    } driver{&drive};
    // Started before the dialog call, because that call does not return until the dialog is
    // closed. `drive` must therefore end by closing it, or RunDialog never returns.
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID context) -> DWORD {
            auto* d = static_cast<Driver*>(context);
            HWND dialog = WaitForDialog(L"About Glyphora");
            d->found = dialog != nullptr;
            if (dialog != nullptr)
                (*d->drive)(dialog);
            return 0;
        },
        &driver, 0, nullptr);
    const std::int32_t shown = plugIn.Get<IDP_ShowPlugInDialog_t>("IDP_ShowPlugInDialog")(nullptr);
    // After this wait `found`, and whatever `drive` stored through its captures, can be read here
    // without a lock.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return shown == IDP_OK && driver.found;
}

void Press(HWND dialog, int id)
{
    // Posted, not sent, so the driving thread goes on at once. A sent press of the swatch would
    // not return until the colour chooser had closed, and nobody would be left to work it.
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
}

// What ReloadOptions reads is what the dialog's OK writes back: a REG_DWORD of the colour in use.
struct RegistryCase
{
    const char* name;
    bool keyExists;
    DWORD type; // REG_NONE with no bytes: the key without the value
    std::vector<BYTE> bytes;
    // A COLORREF, 0x00BBGGRR, with red in the lowest byte.
    DWORD colorAfterOk;
};

// White, 0x00FFFFFF, is expected wherever there is no value the DLL takes. The 3 bytes 10 20 30
// count as red, green, blue and so give 0x00302010.
const RegistryCase kRegistryCases[] = {
    {"no key", false, REG_NONE, {}, 0x00FFFFFF},
    {"no value", true, REG_NONE, {}, 0x00FFFFFF},
    {"REG_BINARY of 3 bytes", true, REG_BINARY, {0x10, 0x20, 0x30}, 0x00302010},
    {"8 bytes (not read)", true, REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}, 0x00FFFFFF},
    {"a stored colour", true, REG_DWORD, {0x56, 0x34, 0x12, 0x00}, 0x00123456},
};

void Registry()
{
    for (const RegistryCase& c : kRegistryCases) {
        // The previous round's OK has written a value, so each round starts from no key.
        DeleteOptionKey();
        if (c.keyExists)
            Check(SetOption(c.type, c.bytes), std::string(c.name) + ": set up");
        PlugIn plugIn;
        plugIn.Init();
        // A missing key, a missing value and one of the wrong size all count as success; the
        // default colour stands in for them.
        Check(plugIn.Get<ReloadOptions_t>("ReloadOptions")() == ERROR_SUCCESS, std::string(c.name) + ": ReloadOptions");
        Check(KeyExists(), std::string(c.name) + ": the key exists after a read");
        const StoredValue before = ReadOption();
        // For the cases without bytes the read must find no value, so the type stays REG_NONE and
        // the bytes empty.
        Check(before.type == (c.bytes.empty() ? REG_NONE : c.type) && before.bytes == c.bytes,
              std::string(c.name) + ": a read leaves the value as it was");
        Check(RunDialog(plugIn, [](HWND dialog) { Press(dialog, IDOK); }), std::string(c.name) + ": dialog shown, OK");
        const StoredValue after = ReadOption();
        // The DWORD as it lies in memory, lowest byte first: 0x00123456 becomes 56 34 12 00.
        const BYTE expected[4] = {static_cast<BYTE>(c.colorAfterOk), static_cast<BYTE>(c.colorAfterOk >> 8),
                                  static_cast<BYTE>(c.colorAfterOk >> 16), 0};
        Check(after.status == ERROR_SUCCESS && after.type == REG_DWORD &&
                  after.bytes == std::vector<BYTE>(expected, expected + 4),
              std::string(c.name) + ": OK writes the colour in use as REG_DWORD");
    }
}

// Saves what the screen shows of the window as a 24-bit BMP beside the program, for a person to
// look at (the test asserts only that it could be taken).
bool SaveScreenshot(HWND window, const wchar_t* name)
{
    RECT rect{};
    if (!GetWindowRect(window, &rect))
        return false;
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0)
        return false;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    const BOOL copied = BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    // GetDIBits requires that the bitmap is not selected into a device context, so the old one
    // goes back first.
    SelectObject(memory, previous);
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = width;
    // A positive height means rows from the bottom up, the usual order in a BMP file; GetDIBits
    // fills the buffer in that order too.
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    // BMP rows are padded to a multiple of four bytes: 101 pixels take 303 bytes, and (303 + 3) &
    // ~3 gives 304.
    const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
    std::vector<BYTE> pixels(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height));
    // A 24-bit image has no colour table, so the bare header can stand in for a BITMAPINFO. The
    // return value is the number of rows copied.
    const int rows = GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(),
                               reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS);
    // Everything taken from GDI is given back before the results are judged, so the early return
    // below leaks nothing.
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    if (!copied || rows != height)
        return false;
    BITMAPFILEHEADER file{};
    // The letters BM, low byte first, which open every BMP file.
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof header;
    file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
    const std::wstring path = FolderOfProgram() + name;
    HANDLE out = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = WriteFile(out, &file, sizeof file, &written, nullptr) &&
                    WriteFile(out, &header, sizeof header, &written, nullptr) &&
                    WriteFile(out, pixels.data(), static_cast<DWORD>(pixels.size()), &written, nullptr);
    CloseHandle(out);
    return ok;
}

void Dialog()
{
    // Cancel keeps the registry as it was.
    DeleteOptionKey();
    // Stored as REG_BINARY because OK would write REG_DWORD: even a write of the same colour would
    // show in the type.
    Check(SetOption(REG_BINARY, {0x10, 0x20, 0x30}), "set up");
    {
        PlugIn plugIn;
        plugIn.Init();
        std::wstring version;
        Check(RunDialog(plugIn,
                        [&](HWND dialog) {
                            wchar_t text[64] = {};
                            // Read while the dialog is still up; RunDialog joins this thread
                            // before `version` is checked.
                            GetDlgItemTextW(dialog, 1003, text, 64);
                            version = text;
                            // Once painted: the version line was set during WM_INITDIALOG.
                            UpdateWindow(dialog);
                            Check(SaveScreenshot(dialog, L"about-dialog.bmp"), "screenshot of the dialog");
                            Press(dialog, IDCANCEL);
                        }),
              "dialog shown, Cancel");
        // The dialog pads the last part to four digits, unlike the 1.1.1828.0 of the resource's
        // text.
        Check(version == L"Version 1.1.1828.0000",
              "the version line is filled in from the version resource (got \"" + Narrow(version) + "\")");
        const StoredValue after = ReadOption();
        Check(after.type == REG_BINARY && after.bytes == std::vector<BYTE>{0x10, 0x20, 0x30},
              "Cancel leaves the stored value alone");
    }
    // The swatch opens the colour chooser; the colour confirmed there is what OK stores.
    {
        PlugIn plugIn;
        plugIn.Init();
        bool chooserShown = false;
        Check(RunDialog(plugIn,
                        [&](HWND dialog) {
                            Press(dialog, 1004);
                            HWND chooser = WaitForDialog(L"Color");
                            chooserShown = chooser != nullptr;
                            if (chooser != nullptr) {
                                UpdateWindow(chooser);
                                Check(SaveScreenshot(chooser, L"color-chooser.bmp"), "screenshot of the chooser");
                                // The chooser's red, green and blue fields.
                                SetDlgItemInt(chooser, 706, 0x12, FALSE);
                                SetDlgItemInt(chooser, 707, 0x34, FALSE);
                                SetDlgItemInt(chooser, 708, 0x56, FALSE);
                                SendMessageW(chooser, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
                            }
                            // OK waits until the chooser is gone, for about ten seconds at most;
                            // pressed sooner, it could close the dialog before the new colour was
                            // taken over.
                            for (int attempt = 0; attempt < 1000 && chooser != nullptr && IsWindow(chooser); ++attempt)
                                Sleep(10);
                            // Pressed even if no chooser appeared, since the dialog has to close
                            // for RunDialog to return.
                            Press(dialog, IDOK);
                        }),
              "dialog shown, swatch, OK");
        Check(chooserShown, "the swatch opens the colour chooser");
        const StoredValue after = ReadOption();
        Check(after.type == REG_DWORD && after.bytes == std::vector<BYTE>{0x12, 0x34, 0x56, 0x00},
              "OK stores the colour picked in the chooser");
    }
}

void Open()
{
    PlugIn plugIn;
    plugIn.Init();
    const auto openW = plugIn.Get<IDP_OpenImageW_t>("IDP_OpenImageW");
    IDP_OpenParams open{};
    open.fileName = L"red.svg";
    open.data = reinterpret_cast<const BYTE*>(kSvg);
    open.dataSize = sizeof kSvg - 1;
    // Drops what loading and IDP_Init may have said, so the lines searched below come from the
    // open.
    DebugLines().clear();
    // A marker no open would hand out: if it is null afterwards, the failed call itself cleared
    // it.
    DecodeImg* image = reinterpret_cast<DecodeImg*>(1);
    const std::int32_t result = openW(&open, &image);
    // Where Direct2D has SVG (Windows 10 1703 and later) the image opens; elsewhere (Wine 8) every
    // open fails at the context, and says why.
    HMODULE d2d = GetModuleHandleW(L"d2d1.dll");
    IUnknown* factory = nullptr;
    // Asks Direct2D directly for the interface, so the expected outcome follows the system the
    // test runs on and not a version number.
    const bool hasSvg = d2d != nullptr &&
                        SUCCEEDED(D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, __uuidof(ID2D1Factory6),
                                                    nullptr, reinterpret_cast<void**>(&factory)));
    // The factory served only to answer the question; its reference is given back at once.
    if (factory != nullptr)
        factory->Release();
    if (hasSvg) {
        Check(result == IDP_OK && image != nullptr, "the document opens where Direct2D has SVG");
        plugIn.Get<IDP_CloseImage_t>("IDP_CloseImage")(image);
        return;
    }
    Check(result == IDP_ERR_CANNOT_OPEN, "without ID2D1Factory6 an open fails with -6");
    Check(image == nullptr, "a failed open hands out no image");
    bool said = false;
    for (const std::string& line : DebugLines())
        said = said || line.find("ID2D1Factory6") != std::string::npos;
    Check(said, "the debugger output says why");

    // Every further open fails the same way, and says so each time. (Wine counts no process
    // handles, so what a failed open leaves behind is not measured here.)
    int refused = 0;
    DebugLines().clear();
    for (int i = 0; i < 20; ++i) {
        // Set again each round, or the null left by the round before would pass for this one.
        image = reinterpret_cast<DecodeImg*>(1);
        // Adds 1 only when the error code is right and the image was cleared, so 20 means that
        // every round passed both.
        refused += openW(&open, &image) == IDP_ERR_CANNOT_OPEN && image == nullptr;
    }
    Check(refused == 20, "twenty more opens fail alike");
    Check(DebugLines().size() == 20, "each says why");
}

// A top-level window of this process with the class, waiting for it to appear (bounded).
HWND WaitForOwnWindow(const wchar_t* className)
{
    // EnumWindows hands its callback a single value, so the class to look for and the window found
    // travel together in this struct.
    struct Search
    {
        const wchar_t* className;
        HWND found = nullptr;
    } search{className};
    for (int attempt = 0; attempt < 1000 && search.found == nullptr; ++attempt) {
        EnumWindows(
            [](HWND window, LPARAM context) -> BOOL {
                auto* s = reinterpret_cast<Search*>(context);
                wchar_t name[64] = {};
                DWORD process = 0;
                GetWindowThreadProcessId(window, &process);
                if (process == GetCurrentProcessId() && GetClassNameW(window, name, 64) > 0 &&
                    std::wcscmp(name, s->className) == 0) {
                    s->found = window;
                    // FALSE ends the enumeration at the first match.
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        if (search.found == nullptr)
            Sleep(10);
    }
    return search.found;
}

void HelpRefused()
{
    PlugIn plugIn;
    plugIn.Init();
    const auto help = plugIn.Get<IDP_Help_t>("IDP_Help");
    // Kinds 1 and 2 are the valid ones; 0 and 3 are their neighbours on either side.
    for (std::int32_t kind : {0, 3, -1})
        Check(help(nullptr, kind) == IDP_ERR_GENERAL, "IDP_Help kind " + std::to_string(kind) + " is refused");
    Check(GetModuleHandleW(L"hhctrl.ocx") == nullptr, "HTML Help is not loaded before a topic is asked for");
}

// Kinds 1 and 2 each open their topic of glyphora.chm in an HTML Help window.
void HelpTopic(std::int32_t kind)
{
    PlugIn plugIn;
    plugIn.Init();
    Check(plugIn.Get<IDP_Help_t>("IDP_Help")(nullptr, kind) == IDP_OK, "IDP_Help kind " + std::to_string(kind));
    Check(GetModuleHandleW(L"hhctrl.ocx") != nullptr, "HTML Help is loaded for the topic");
    // The window may appear some time after the call has returned, so it is waited for.
    HWND window = WaitForOwnWindow(L"HH Parent");
    Check(window != nullptr, "kind " + std::to_string(kind) + " opens a help window");
    wchar_t title[128] = {};
    if (window != nullptr) {
        GetWindowTextW(window, title, 128);
        std::printf("help window: %ls\n", title);
        // Sent, so the window has handled the close before PlugIn's destructor frees the DLL.
        SendMessageW(window, WM_CLOSE, 0, 0);
    }
}

// Each kind is a group of its own and so runs in its own process: the second topic cannot profit
// from HTML Help already loaded by the first.
void HelpUsing() { HelpTopic(1); }
void HelpOptions() { HelpTopic(2); }

void Unload()
{
    PlugIn plugIn;
    plugIn.Init();
    IDP_OpenParams open{};
    open.data = reinterpret_cast<const BYTE*>(kSvg);
    open.dataSize = sizeof kSvg - 1;
    DecodeImg* image = nullptr;
    // Puts the DLL to work before it is freed. The outcome does not matter here: where the open
    // fails there is no image to close.
    plugIn.Get<IDP_OpenImageW_t>("IDP_OpenImageW")(&open, &image);
    if (image != nullptr)
        plugIn.Get<IDP_CloseImage_t>("IDP_CloseImage")(image);
    Check(plugIn.Free() != FALSE, "FreeLibrary");
    // FreeLibrary also succeeds when it just lowers the count; finding no module shows that no
    // reference was left over.
    Check(GetModuleHandleW(DllPath().c_str()) == nullptr, "the DLL is gone after FreeLibrary");
    // Loaded again, it starts afresh.
    PlugIn again;
    Check(again.module != nullptr && again.Init() == IDP_OK, "loads and initialises again");
    Check(again.Free() != FALSE, "FreeLibrary again");
}

} // namespace

int main(int argc, char** argv)
{
    // The 1 puts this handler ahead of those already registered. It stays in place for the whole
    // run.
    AddVectoredExceptionHandler(1, CaptureDebugOutput);
    const std::string group = argc > 1 ? argv[1] : "";
    const std::pair<const char*, void (*)()> groups[] = {
        {"exports", Exports}, {"before-init", BeforeInit}, {"info", Info}, {"registry", Registry},
        {"dialog", Dialog},   {"open", Open},              {"help-refused", HelpRefused},
        {"help-using", HelpUsing}, {"help-options", HelpOptions}, {"unload", Unload},
    };
    for (const auto& [name, run] : groups)
        if (group == name) {
            run();
            std::printf("%d passed, %d failed\n", g_Passed.load(), g_Failed.load());
            // A group that made no check at all counts as failed too, so an empty run cannot pass.
            return g_Failed == 0 && g_Passed > 0 ? 0 : 1;
        }
    std::fprintf(stderr, "usage: glyphora-wine-tests exports|before-init|info|registry|dialog|open|help-refused|help-using|help-options|unload\n");
    // Differs from the 1 of a failed group, so a mistyped group name can be told apart.
    return 2;
}
