#include "DriveExports.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <sstream>

#include <stdlib.h> // setenv

#include "TestModule.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GLYPHORA_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define GLYPHORA_FUZZ_ASAN 1
#endif
#if defined(GLYPHORA_FUZZ_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace {

constexpr std::uint64_t kUntouched = 0xA5A5A5A5A5A5A5A5ull;
constexpr std::uint32_t kUntouched32 = 0xA5A5A5A5u;
constexpr std::int32_t kDeviceLimit = 16384; // the longest side a target bitmap can have
constexpr std::int32_t kBoxWidth = 4000;     // the box rule's box
constexpr std::int32_t kBoxHeight = 2000;
constexpr const char* kTimeLimitVariable = "GLYPHORA_ENGINE_TIMEOUT_MS";

// Keeps each input quick: a decode whose target would hold more pixels than a 4096 x 4096 page
// is skipped. That takes in all that the box rule makes (up to 4000 x 4000, when both sides are
// negative) and leaves out large pictures drawn at their own size, the slow inputs.
constexpr double kPixelBudget = 4096.0 * 4096.0;

struct DecodeRequest
{
    std::int32_t mode;
    std::int32_t width;
    std::int32_t height;
};

// A small request, the request of nothing, and the 4000 x 2000 box rule.
constexpr DecodeRequest kDecodes[] = {{0, 64, 48}, {0, 0, 0}, {1, 0, 0}};

// Roughly the pixels of the decode's target, from the whole-pixel size the information call
// gives; 0 when the device refuses the size at once (a negative side, or one past its limit).
// The request rule never enlarges, so its bound is the picture itself.
double TargetPixels(const DecodeRequest& request, std::int32_t width, std::int32_t height)
{
    double scale = 1.0;
    if (request.mode != 0 && request.mode != 3 && width < kBoxWidth && height < kBoxHeight && width != 0 &&
        height != 0)
        scale = std::min(double{kBoxWidth} / width, double{kBoxHeight} / height);
    const double targetWidth = scale * width;
    const double targetHeight = scale * height;
    if (targetWidth < 0.0 || targetHeight < 0.0 || targetWidth > kDeviceLimit + 1.0 || targetHeight > kDeviceLimit + 1.0)
        return 0.0;
    return targetWidth * targetHeight;
}

struct FreeBlock
{
    void operator()(void* block) const { std::free(block); }
};

// Collects the first broken promise, with the call it came from.
class Findings
{
public:
    template <typename... Parts>
    void Add(const Parts&... parts)
    {
        if (!m_text.empty())
            return;
        std::ostringstream out;
        (out << ... << parts);
        m_text = out.str();
    }
    std::string Text() const { return m_text; }

private:
    std::string m_text;
};

// The block must be the bottom-up 24-bit DIB its header describes, readable to its last row.
// True when the header is sound (then the page's size can be judged).
bool CheckPackedDib(const void* block, const char* call, Findings& findings)
{
    BITMAPINFOHEADER header;
    std::memcpy(&header, block, sizeof header);
    if (header.biSize != 40 || header.biPlanes != 1 || header.biBitCount != 24 || header.biCompression != BI_RGB ||
        header.biSizeImage != 0 || header.biXPelsPerMeter != 0 || header.biYPelsPerMeter != 0 ||
        header.biClrUsed != 0 || header.biClrImportant != 0) {
        findings.Add(call, ": header is not a plain 24-bit DIB (size ", header.biSize, ", planes ", header.biPlanes,
                     ", bits ", header.biBitCount, ", compression ", header.biCompression, ", colours ",
                     header.biClrUsed, ")");
        return false;
    }
    if (header.biWidth <= 0 || header.biHeight <= 0 || header.biWidth > kDeviceLimit ||
        header.biHeight > kDeviceLimit) {
        findings.Add(call, ": page of ", header.biWidth, " x ", header.biHeight, " pixels");
        return false;
    }
    const std::size_t stride = (static_cast<std::size_t>(header.biWidth) * 24 + 31) / 32 * 4;
    const std::size_t size = sizeof header + stride * static_cast<std::size_t>(header.biHeight);
    const auto* bytes = static_cast<const unsigned char*>(block);
    // The host reads every pixel byte: the block must reach as far as its header says.
#if defined(GLYPHORA_FUZZ_ASAN)
    if (const void* bad = __asan_region_is_poisoned(const_cast<unsigned char*>(bytes), size))
        findings.Add(call, ": the block of a ", header.biWidth, " x ", header.biHeight, " page ends at byte ",
                     static_cast<const unsigned char*>(bad) - bytes, " of ", size);
#else
    volatile unsigned sum = std::accumulate(bytes + sizeof header, bytes + size, 0u);
    (void)sum;
#endif
    return true;
}

// The page's size must follow from the picture's by the decode's rule. The request rule draws
// the picture at its own size or, when reducing, brings one side to the request (give or take a
// pixel of rounding). The box rule enlarges a picture inside 4000 x 2000 until a side meets the
// box and draws a larger one at its own size. Only whole pixels of the picture's size are known
// here, hence the tolerance; sizes from negative sides are not checked.
void CheckPageSize(const DecodeRequest& request, const IDP_ImageInfo& picture, std::int32_t width,
                   std::int32_t height, const std::string& call, Findings& findings)
{
    const bool ownSize = width == picture.width && height == picture.height;
    if (request.mode == 0 || request.mode == 3) {
        const bool reduced = picture.width > request.width && picture.height > request.height &&
                             width <= picture.width && height <= picture.height;
        const bool onWidth = std::abs(width - request.width) <= 1 && height >= request.height - 1;
        const bool onHeight = std::abs(height - request.height) <= 1 && width >= request.width - 1;
        if (ownSize || (reduced && (onWidth || onHeight)))
            return;
    } else if (picture.width <= 0 || picture.height <= 0) {
        return;
    } else if (picture.width < kBoxWidth && picture.height < kBoxHeight) {
        const double scale = std::min(double{kBoxWidth} / picture.width, double{kBoxHeight} / picture.height);
        const auto near = [scale](std::int32_t side, std::int32_t whole) {
            return side > scale * whole - 2.0 && side < scale * (whole + 1.0) + 2.0;
        };
        if (near(width, picture.width) && near(height, picture.height))
            return;
    } else if (ownSize) {
        return;
    }
    findings.Add(call, " gave a page of ", width, " x ", height, " for a picture of ", picture.width, " x ",
                 picture.height);
}

void CheckDecode(const TestModule& module, DecodeImg* image, const DecodeRequest& request,
                 const IDP_ImageInfo& picture, Findings& findings)
{
    std::ostringstream name;
    name << "PageDecode(mode " << request.mode << ", " << request.width << " x " << request.height << ")";
    const std::string call = name.str();

    IDP_DecodeParams params;
    std::memset(params.leading, 0x5A, sizeof params.leading);
    params.requestedWidth = request.width;
    params.requestedHeight = request.height;
    params.decodeMode = request.mode;
    IDP_DecodeResult result;
    result.leading = kUntouched;
    result.bitmap = reinterpret_cast<HGLOBAL>(static_cast<std::uintptr_t>(kUntouched));
    result.trailing = kUntouched;

    const std::int32_t rc = module.PageDecode(image, &params, &result);
    const bool produced = result.bitmap != reinterpret_cast<HGLOBAL>(static_cast<std::uintptr_t>(kUntouched));
    // Whatever happened, a block handed out is the host's to free.
    const std::unique_ptr<void, FreeBlock> block(produced ? result.bitmap : nullptr);
    if (rc != IDP_OK)
        findings.Add(call, " returned ", rc, " for an open image");
    if (result.leading != kUntouched)
        findings.Add(call, " wrote the record's leading word");
    if (!produced) {
        if (result.trailing != kUntouched)
            findings.Add(call, " wrote the trailing word but no bitmap");
        return;
    }
    if (result.trailing != 0)
        findings.Add(call, " handed out a bitmap with the trailing word ", result.trailing);
    if (!block) // the export could not allocate its block
        return;
    if (CheckPackedDib(block.get(), call.c_str(), findings))
        CheckPageSize(request, picture, FieldAt<std::int32_t>(block.get(), 4), FieldAt<std::int32_t>(block.get(), 8),
                      call, findings);
}

} // namespace

const TestModule* ResidentModule(std::string& error)
{
    static TestModule* const module = [] {
        // A parse or draw that runs long is cut short by the engine, which the host sees as a
        // failed load or an empty page; one second instead of ten keeps such inputs from holding
        // the run up. A limit set by the caller stands.
        setenv(kTimeLimitVariable, "1000", 0);
        return new TestModule;
    }();
    static const std::string failure = [] {
        if (!module->Loaded())
            return std::string("cannot load ") + TestModule::Path() + ": " + module->Error();
        IDP_InitParams params{};
        const std::int32_t rc = module->Init(&params);
        return rc == IDP_OK ? std::string() : "IDP_Init returned " + std::to_string(rc);
    }();
    error = failure;
    return failure.empty() ? module : nullptr;
}

std::string DriveExports(const TestModule& module, const std::uint8_t* data, std::size_t size)
{
    Findings findings;
    if (size > 0xFFFFFFFFu)
        return {};

    // The host's bytes are read only during the open: they are gone before anything else is
    // asked, so a later read of them is a use after free under the sanitisers.
    auto bytes = std::make_unique<std::uint8_t[]>(size == 0 ? 1 : size);
    if (size != 0)
        std::memcpy(bytes.get(), data, size);
    // Counts the fetch callback's calls; the bytes are all in memory from the start.
    glyphora::host::FetchLog fetches;
    IDP_OpenParams params{};
    params.data = bytes.get();
    params.dataSize = static_cast<std::uint32_t>(size);
    params.fetch = &glyphora::host::RecordingFetch;
    params.fetchContext = &fetches;

    DecodeImg* handle = reinterpret_cast<DecodeImg*>(static_cast<std::uintptr_t>(kUntouched));
    const std::int32_t opened = module.OpenImageW(&params, &handle);
    bytes.reset();
    const std::uint32_t fetchesInOpen = fetches.calls;
    if (fetches.calls > 1 || (fetches.calls == 1 && fetches.lastBytesNeeded != size))
        findings.Add("IDP_OpenImageW fetched ", fetches.calls, " times, last for ", fetches.lastBytesNeeded, " of ",
                     size, " bytes");
    if (opened != IDP_OK) {
        if (opened != IDP_ERR_CANNOT_OPEN)
            findings.Add("IDP_OpenImageW returned ", opened);
        if (handle != nullptr)
            findings.Add("IDP_OpenImageW failed with ", opened, " but left a handle"); // not one to close
        return findings.Text();
    }
    if (handle == nullptr || handle == reinterpret_cast<DecodeImg*>(static_cast<std::uintptr_t>(kUntouched))) {
        findings.Add("IDP_OpenImageW succeeded without a handle");
        return findings.Text();
    }
    // Closed when the input is done with, whatever happened on the way.
    const glyphora::host::OpenedImage image(module, handle);

    IDP_ImageInfo info;
    std::memset(&info, 0xA5, sizeof info);
    const std::int32_t infoResult = module.GetImageInfo(image.Get(), &info);
    if (infoResult != IDP_OK) {
        findings.Add("IDP_GetImageInfo returned ", infoResult, " after a successful open");
        return findings.Text();
    }
    if (info.reserved != 0 || info.formatTag != IDP_FORMAT_TAG_SVG || info.bitsPerChannel != 8 ||
        info.channelCount != 3 || info.pageCount != 1)
        findings.Add("IDP_GetImageInfo: reserved ", info.reserved, ", format ", info.formatTag, ", ",
                     info.bitsPerChannel, " bits x ", info.channelCount, " channels, ", info.pageCount, " pages");
    if (info.hostWords[0] != kUntouched32 || info.hostWords[1] != kUntouched32 || info.hostWords[2] != kUntouched32)
        findings.Add("IDP_GetImageInfo wrote the host's words");

    IDP_PageInfo page;
    std::memset(&page, 0xA5, sizeof page);
    const std::int32_t pageResult = module.GetPageInfo(image.Get(), 0, &page);
    if (pageResult != IDP_OK)
        findings.Add("IDP_GetPageInfo(0) returned ", pageResult);
    else if (page.reserved != 0 || page.width != info.width || page.height != info.height ||
             page.bitsPerChannel != 8 || page.channelCount != 3)
        findings.Add("IDP_GetPageInfo(0) gives ", page.width, " x ", page.height, " where the image is ", info.width,
                     " x ", info.height);
    for (const std::int32_t other : {1, -1}) {
        IDP_PageInfo untouched;
        std::memset(&untouched, 0xA5, sizeof untouched);
        page = untouched;
        const std::int32_t otherResult = module.GetPageInfo(image.Get(), other, &page);
        if (otherResult != IDP_ERR_BAD_PAGE || std::memcmp(&page, &untouched, sizeof page) != 0)
            findings.Add("IDP_GetPageInfo(", other, ") returned ", otherResult, " or wrote the record");
    }

    for (const DecodeRequest& request : kDecodes) {
        if (TargetPixels(request, info.width, info.height) > kPixelBudget)
            continue;
        CheckDecode(module, image.Get(), request, info, findings);
    }
    if (fetches.calls != fetchesInOpen)
        findings.Add("the fetch callback was called after the open");
    return findings.Text();
}
