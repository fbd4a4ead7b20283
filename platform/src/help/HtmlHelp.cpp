// HTML Help over the help reader library and a desktop viewer.
#include "platform/HtmlHelp.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <string>

#include "backends/Help.h"
#include "common/Utf16.h"
#include "loader/LibraryBeside.h"
#include "loader/ModuleRegistry.h"
#include "platform/LastError.h"
#include "platform/Window.h"
#include "user/Desktop.h"
#include "user/Spawn.h"

namespace {

// The outcome of the thread's latest help request, kept for HH_GET_LAST_ERROR. S_OK with an empty
// description means no error is recorded.
struct HelpError
{
    HRESULT hr = S_OK;
    std::u16string description;
};

// Help errors belong to the thread that asked, like the last error.
thread_local HelpError t_lastHelpError;

// Records a failure in both places a caller can look: the thread's help error and the Win32 last
// error. It returns null so that a failing path can end with "return Fail(...)".
HWND Fail(LONG win32Error, HRESULT hr, const std::string& description)
{
    t_lastHelpError.hr = hr;
    t_lastHelpError.description = platform::Utf8ToUtf16(description);
    SetLastError(static_cast<DWORD>(win32Error));
    return nullptr;
}

// Finds the reader's entry function and takes its function table. A null return covers a missing
// library, a missing entry and a table that does not fit.
const GlyphoraHelpBackend* LoadReader()
{
    void* library = platform::OpenLibraryBeside(GLYPHORA_HELP_LIBRARY);
    if (library == nullptr)
        return nullptr;
    const auto entry = reinterpret_cast<GlyphoraHelpEntry>(dlsym(library, GLYPHORA_HELP_ENTRY));
    const GlyphoraHelpBackend* reader = entry ? entry() : nullptr;
    // The version has to be equal, but the table may be larger than the one known here: extra
    // members at its end do no harm, while a shorter table would have calls read past it.
    if (reader == nullptr || reader->version != GLYPHORA_HELP_VERSION || reader->size < sizeof(GlyphoraHelpBackend))
        return nullptr;
    return reader;
}

const GlyphoraHelpBackend* Reader()
{
    // Loaded on first use, with concurrent first callers waiting for the one that loads. A null
    // result is kept too, so a reader that could not be loaded is not tried again in this process.
    static const GlyphoraHelpBackend* const reader = LoadReader();
    return reader;
}

// Accepts null, so getenv results can be passed straight in. Relative paths are refused because
// their meaning would change with the working directory.
bool IsFolder(const char* path)
{
    struct stat info{};
    return path != nullptr && path[0] == '/' && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// The pages are unpacked where only this user can read them: the session's runtime folder when
// there is one (emptied at log-out), else the temporary folder.
std::string UnpackFolder()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); IsFolder(runtime))
        return runtime;
    if (const char* temporary = std::getenv("TMPDIR"); IsFolder(temporary))
        return temporary;
    return "/tmp";
}

void RemoveFolder(const std::string& folder)
{
    // The error code overload does not throw for file system errors, so a failed clean-up does not
    // replace the error being reported.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// The pages are removed when their viewer ends. The desktop's launchers hand the page to a
// browser (perhaps one already running) and end at once, before it may have read the page: their
// pages stay a minute longer.
unsigned RemovalDelay(const std::string& viewer)
{
    // Only the file name counts: "/usr/bin/xdg-open" gives "xdg-open". Without a slash rfind
    // returns npos, and npos + 1 wraps to 0, which keeps the whole string.
    const std::string name = viewer.substr(viewer.rfind('/') + 1);
    return name == "xdg-open" || name == "sensible-browser" || name == "x-www-browser" ? 60 : 0;
}

// Checks the request, has the reader unpack the pages, then starts a viewer on the topic's page.
// Once the pages are unpacked, each failing return has to remove their folder first.
HWND ShowContext(LPCWSTR file, DWORD_PTR context)
{
    if (file == nullptr || *file == 0)
        return Fail(ERROR_INVALID_PARAMETER, E_INVALIDARG, "No help file was named.");
    // DWORD_PTR can be wider than the reader's 32-bit id. Without this check 0x100000005 would be
    // cut to 5 and open another topic.
    if (context > 0xFFFFFFFFu)
        return Fail(ERROR_INVALID_PARAMETER, E_INVALIDARG, "The context id is out of range.");
    const GlyphoraHelpBackend* reader = Reader();
    if (reader == nullptr)
        return Fail(ERROR_FILE_NOT_FOUND, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
                    std::string("The help reader (") + GLYPHORA_HELP_LIBRARY + ") cannot be loaded.");

    const std::string path = platform::Utf16ToUtf8(file);
    const auto id = static_cast<std::uint32_t>(context);
    const std::string unpackFolder = UnpackFolder();
    // The start of this path also tells which folder to remove. Under "/run/user/1000" (14
    // characters) the folder's name adds 21, so its path is the first 35 characters.
    char page[4096];
    switch (reader->extract_topic(path.c_str(), id, unpackFolder.c_str(), page, sizeof page)) {
    case GLYPHORA_HELP_OK:
        break;
    case GLYPHORA_HELP_FILE_MISSING:
        return Fail(ERROR_FILE_NOT_FOUND, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "The help file cannot be found.");
    case GLYPHORA_HELP_NOT_READABLE:
        return Fail(ERROR_INVALID_DATA, HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
                    "The file is not a compiled help file, or it cannot be read.");
    case GLYPHORA_HELP_NO_TOPIC:
        return Fail(ERROR_INVALID_PARAMETER, E_INVALIDARG,
                    "The help file has no topic for context id " + std::to_string(id) + ".");
    default:
        return Fail(ERROR_WRITE_FAULT, E_FAIL, "The help topic cannot be unpacked.");
    }

    // The pages were unpacked into a folder of their own, named after this prefix.
    const std::string unpacked(page, std::min(std::strlen(page), unpackFolder.size() + std::strlen("/glyphora-help-XXXXXX")));
    const std::string viewer = platform::desktop::HelpViewer();
    if (viewer.empty()) {
        RemoveFolder(unpacked);
        return Fail(ERROR_NO_ASSOCIATION, HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION),
                    "No program to show help with was found: install xdg-utils with a web browser, or "
                    "name a program in GLYPHORA_HELP_VIEWER.");
    }
    // The folder and its delay go along with the viewer, since the pages have to outlive this
    // call. If the start fails, no viewer will read them and they are removed here.
    if (const int error = platform::SpawnDetached(viewer, {page}, unpacked, RemovalDelay(viewer)); error != 0) {
        RemoveFolder(unpacked);
        return Fail(ERROR_FILE_NOT_FOUND, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
                    "The help viewer " + viewer + " cannot be started: " + std::strerror(error) + ".");
    }
    // Clears what an earlier request left, so that asking for the last error after a success gives
    // S_OK and no description.
    t_lastHelpError = HelpError{};
    SetLastError(ERROR_SUCCESS);
    return platform::desktop::NewHelpWindow();
}

// Copies the thread's help error into the caller's HH_LAST_ERROR, whose address arrives as an
// integer. The stored error is not cleared, so it can be asked for again. Failures in here set
// only the Win32 last error, because Fail would overwrite the very record being asked for.
HWND GetLastHelpError(DWORD_PTR data)
{
    auto* record = reinterpret_cast<HH_LAST_ERROR*>(data);
    // The size has to match exactly before anything is written, as it shows that the caller's
    // structure has the layout used here.
    if (record == nullptr || record->cbStruct != static_cast<INT>(sizeof(HH_LAST_ERROR))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    record->hr = t_lastHelpError.hr;
    record->description = nullptr;
    if (!t_lastHelpError.description.empty()) {
        // A BSTR of its own, which the caller frees with SysFreeString. It stays null when there
        // is no description.
        record->description = SysAllocString(t_lastHelpError.description.c_str());
        if (record->description == nullptr) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
    }
    // Any non-null window says the record was filled in; the desktop window serves for that.
    return GetDesktopWindow();
}

} // namespace

// The meaning of data depends on the command: a context id for HH_HELP_CONTEXT, a pointer to the
// record for HH_GET_LAST_ERROR. An unsupported command also becomes the thread's last help error.
HWND HtmlHelpW(HWND caller, LPCWSTR file, UINT command, DWORD_PTR data)
{
    HWND result = nullptr;
    try {
        switch (command) {
        case HH_HELP_CONTEXT:
            result = ShowContext(file, data);
            break;
        case HH_GET_LAST_ERROR:
            result = GetLastHelpError(data);
            break;
        default:
            result = Fail(ERROR_INVALID_PARAMETER, E_NOTIMPL, "This help command is not supported.");
            break;
        }
    } catch (...) {
        // Exceptions end here and become an ordinary failure, so the caller sees a null window and
        // can ask for the reason.
        result = Fail(ERROR_NOT_ENOUGH_MEMORY, E_OUTOFMEMORY, "Not enough memory to show help.");
    }
    // Reached for successes and failures alike, as the branches above set result instead of
    // returning.
    platform::desktop::HelpAnswered(caller, file, command, data, result);
    return result;
}
