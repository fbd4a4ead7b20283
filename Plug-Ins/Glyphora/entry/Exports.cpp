// The module's exported entry points. Every one catches everything: no exception crosses into
// the host.
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "decoder/CDecodeSVG.h"
#include "dib/CDIBFactory.h"
#include "entry/IDP_Exports.h"
#include "entry/ModuleInstance.h"
#include "entry/ModuleLifetimeToken.h"
#include "ExportLinkage.h"
#include "PlugInInfo.h"
#include "options/AboutDialog.h"
#include "options/DialogIcons.h"
#include "options/Help.h"
#include "options/OptionsStore.h"
#include "platform/TextConversion.h"

namespace {

// Set by the first IDP_Init and never cleared.
std::atomic<std::int32_t> g_Initialised{0};

bool IsInitialised()
{
    return g_Initialised.load(std::memory_order_acquire) != 0;
}

// The narrow name in the calling thread's code set as UTF-16, or null when it is null, too long
// or cannot be converted. The buffer lives as long as the returned object.
std::unique_ptr<WCHAR[]> ConvertFileName(const char* name)
{
    if (name == nullptr)
        return nullptr;
    const std::size_t n = std::strlen(name);
    if (n + 1 > 0x3FFFFFFF)
        return nullptr;
    std::unique_ptr<WCHAR[]> buffer(new (std::nothrow) WCHAR[n + 1]);
    if (!buffer)
        return nullptr;
    buffer[0] = 0;
    if (MultiByteToWideChar(CP_THREAD_ACP, 0, name, -1, buffer.get(), static_cast<int>(n + 1)) == 0)
        return nullptr;
    return buffer;
}

std::int32_t OpenImage(const IDP_OpenParams& params, DecodeImg** image)
{
    *image = nullptr;
    std::unique_ptr<CDecodeSVG> decoder(new (std::nothrow) CDecodeSVG(params));
    if (!decoder)
        return IDP_ERR_CANNOT_OPEN;
    // The first information call parses the document and finds its size.
    IDP_ImageInfo scratch{};
    if (decoder->GetImageInfo(&scratch) != IDP_OK)
        return IDP_ERR_CANNOT_OPEN;
    *image = decoder.release();
    return IDP_OK;
}

// Both open forms: a missing request or any failure on the way is an image that cannot be opened.
template <typename Params, typename Open>
std::int32_t GuardedOpen(const Params* params, DecodeImg** image, Open&& open)
{
    try {
        if (params == nullptr) {
            *image = nullptr;
            return IDP_ERR_CANNOT_OPEN;
        }
        return open();
    } catch (...) {
        *image = nullptr;
        return IDP_ERR_CANNOT_OPEN;
    }
}

} // namespace

IDP_EXPORT std::int32_t IDP_Init(IDP_InitParams*)
{
    try {
        EnsureDIBFactory();
        if (!ModuleLifetimeTokenExists())
            CreateModuleLifetimeToken();
        const HINSTANCE module = GetModuleInstance();
        FillPlugInInfo(module);
        ReadOptions();
        LoadDialogIcons(module);
        g_Initialised.store(1, std::memory_order_release);
    } catch (...) {
        // No step can fail the call; whatever did not complete keeps its previous value.
    }
    return IDP_OK;
}

IDP_EXPORT std::int32_t IDP_GetPlugInInfo(IDP_PlugInInfo** info)
{
    if (info != nullptr)
        *info = GetPlugInInfoRecord();
    return IDP_OK;
}

IDP_EXPORT std::int32_t IDP_ShowPlugInDialog(HWND parent)
{
    if (!IsInitialised())
        return IDP_ERR_GENERAL;
    try {
        RunAboutDialog(GetModuleInstance(), parent);
    } catch (...) {
        // Whatever the dialog met, the host only learns that it closed.
    }
    return IDP_OK;
}

IDP_EXPORT std::int32_t IDP_OpenImageW(const IDP_OpenParams* params, DecodeImg** image)
{
    if (!IsInitialised() || image == nullptr)
        return IDP_ERR_GENERAL;
    return GuardedOpen(params, image, [&] { return OpenImage(*params, image); });
}

IDP_EXPORT std::int32_t IDP_OpenImage(const IDP_OpenParamsA* params, DecodeImg** image)
{
    if (!IsInitialised() || image == nullptr)
        return IDP_ERR_GENERAL;
    return GuardedOpen(params, image, [&] {
        IDP_OpenParams wide{}; // the free bytes after the 32-bit fields stay zero
        wide.request = params->request;
        wide.data = params->data;
        wide.dataSize = params->dataSize;
        wide.fetch = params->fetch;
        wide.fetchContext = params->fetchContext;
        const std::unique_ptr<WCHAR[]> fileName = ConvertFileName(params->fileName);
        wide.fileName = fileName.get();
        return OpenImage(wide, image);
    });
}

IDP_EXPORT std::int32_t IDP_CloseImage(DecodeImg* image)
{
    if (!IsInitialised())
        return IDP_ERR_GENERAL;
    try {
        delete image;
    } catch (...) {
    }
    return IDP_OK;
}

// The forwarding entry points trust the handle: it must come from a successful open.
IDP_EXPORT std::int32_t IDP_GetImageInfo(DecodeImg* image, IDP_ImageInfo* info)
{
    try {
        return image->GetImageInfo(info);
    } catch (...) {
        return IDP_ERR_GENERAL;
    }
}

IDP_EXPORT std::int32_t IDP_GetPageInfo(DecodeImg* image, std::int32_t page, IDP_PageInfo* info)
{
    try {
        return image->GetPageInfo(page, info);
    } catch (...) {
        return IDP_ERR_GENERAL;
    }
}

IDP_EXPORT std::int32_t IDP_PageDecode(DecodeImg* image, const IDP_DecodeParams* params, IDP_DecodeResult* result)
{
    try {
        return image->PageDecode(params, result);
    } catch (...) {
        return IDP_ERR_GENERAL;
    }
}

IDP_EXPORT std::int32_t IDP_Help(HWND owner, std::int32_t kind)
{
    // Kind 1 is the topic on using the plug-in, kind 2 the one on its options.
    if (kind != 1 && kind != 2)
        return IDP_ERR_GENERAL;
    try {
        ShowHelp(owner, kind);
    } catch (...) {
        // Help that cannot be shown is no failure of the call.
    }
    return IDP_OK;
}

IDP_EXPORT std::int32_t ReloadOptions()
{
    try {
        return ReadOptions();
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}
