// The module's boundary as a host meets it: what it exports, what it answers before and after
// initialisation, and the records it hands out, read by byte offset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "TestModule.h"

namespace {

// Loads the plug-in module as a host would, through TestModule, and checks its exported functions
// and the bytes of the records they return. One test reads the symbol table from the module file
// on disk; the others call into the loaded module. The fixture holds one TestModule per test and
// stops the test if loading failed. Initialisation is state inside the module, so the tests depend
// on call order: some calls are refused until Init has run, and the information record stays zero
// until then. The last test manages its own modules to show that unloading drops this state.
class Boundary : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(module.Loaded()) << module.Error(); }
    TestModule module;
};

// Reads a fixed-size text field at a byte offset. strnlen stops at the first zero or at the
// field's end, so a field filled to its last byte does not run into the next one.
std::string TextAt(const void* record, std::size_t offset, std::size_t size)
{
    const char* p = static_cast<const char*>(record) + offset;
    return std::string(p, strnlen(p, size));
}

TEST(Exports, DynamicSymbolTableHoldsExactlyTheEntryPointsAndZlib)
{
    // With -D --defined-only, nm lists the dynamic symbols the module itself provides and leaves
    // out those it imports. The quotes keep a path with spaces in one piece for the shell.
    const std::string command = std::string("nm -D --defined-only '") + TestModule::Path() + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    std::set<std::string> defined;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        // A defined symbol prints as address, type and name; a line with fewer fields is skipped.
        // nm may add a version to the name, so a name such as compress@@V1 is cut at the first @
        // and stored as compress.
        std::string address, type, name;
        // Type A is the version node itself, not a symbol.
        if (fields >> address >> type >> name && type != "A")
            defined.insert(name.substr(0, name.find('@')));
    }
    // pclose returns the command's exit status. A missing or failing nm stops the test here
    // instead of showing up as a long list of missing symbols.
    ASSERT_EQ(0, pclose(pipe));

    const std::set<std::string> entryPoints = {
        "IDP_Init",        "IDP_GetPlugInInfo", "IDP_ShowPlugInDialog", "IDP_OpenImage",
        "IDP_OpenImageW",  "IDP_CloseImage",    "IDP_GetImageInfo",     "IDP_GetPageInfo",
        "IDP_PageDecode",  "IDP_Help",          "ReloadOptions"};
    // The comparison is exact in both directions, so a zlib build that exports one function more
    // or less fails the test until this list matches it.
    const std::set<std::string> zlib = {
        "adler32", "adler32_combine", "adler32_combine64", "adler32_z", "compress", "compress2",
        "compressBound", "crc32", "crc32_combine", "crc32_combine64", "crc32_z", "get_crc_table",
        "deflate", "deflateBound", "deflateCopy", "deflateEnd", "deflateGetDictionary", "deflateInit2_",
        "deflateInit_", "deflateParams", "deflatePending", "deflatePrime", "deflateReset",
        "deflateResetKeep", "deflateSetDictionary", "deflateSetHeader", "deflateTune", "gzbuffer",
        "gzclearerr", "gzclose", "gzclose_r", "gzclose_w", "gzdirect", "gzdopen", "gzeof", "gzerror",
        "gzflush", "gzfread", "gzfwrite", "gzgetc", "gzgetc_", "gzgets", "gzoffset", "gzoffset64", "gzopen",
        "gzopen64", "gzprintf", "gzputc", "gzputs", "gzread", "gzrewind", "gzseek", "gzseek64",
        "gzsetparams", "gztell", "gztell64", "gzungetc", "gzvprintf", "gzwrite", "inflate", "inflateBack",
        "inflateBackEnd", "inflateBackInit_", "inflateCodesUsed", "inflateCopy", "inflateEnd",
        "inflateGetDictionary", "inflateGetHeader", "inflateInit2_", "inflateInit_", "inflateMark",
        "inflatePrime", "inflateReset", "inflateReset2", "inflateResetKeep", "inflateSetDictionary",
        "inflateSync", "inflateSyncPoint", "inflateUndermine", "inflateValidate", "uncompress",
        "uncompress2", "zError", "zlibCompileFlags", "zlibVersion"};
    std::set<std::string> expected = entryPoints;
    expected.insert(zlib.begin(), zlib.end());

    // set_difference needs sorted input, which std::set provides. Running it both ways separates
    // unexpected exports, reported with a plus, from absent ones, reported with a minus.
    std::set<std::string> extra, missing;
    std::set_difference(defined.begin(), defined.end(), expected.begin(), expected.end(),
                        std::inserter(extra, extra.end()));
    std::set_difference(expected.begin(), expected.end(), defined.begin(), defined.end(),
                        std::inserter(missing, missing.end()));
    std::string report;
    for (const auto& name : extra)
        report += " +" + name;
    for (const auto& name : missing)
        report += " -" + name;
    EXPECT_TRUE(extra.empty() && missing.empty()) << "symbol table differs:" << report;
}

TEST_F(Boundary, ZlibInterfaceWorksThroughTheModuleHandle)
{
    using Compress = int (*)(unsigned char*, unsigned long*, const unsigned char*, unsigned long);
    using Version = const char* (*)();
    // compress and uncompress have the same signature, so one pointer type serves both. The size
    // argument is read as the capacity of the output buffer and written back as the length used.
    auto compress = reinterpret_cast<Compress>(module.Symbol("compress"));
    auto uncompress = reinterpret_cast<Compress>(module.Symbol("uncompress"));
    auto version = reinterpret_cast<Version>(module.Symbol("zlibVersion"));
    ASSERT_TRUE(compress && uncompress && version);
    EXPECT_EQ('1', version()[0]);

    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "scalable vector graphics ";
    // The text is 200 times 25 characters, 5000 bytes. The 64 spare bytes exceed zlib's worst-case
    // growth for that size, so compress cannot run out of room.
    std::string packed(text.size() + 64, '\0');
    unsigned long packedSize = packed.size();
    ASSERT_EQ(0, compress(reinterpret_cast<unsigned char*>(packed.data()), &packedSize,
                          reinterpret_cast<const unsigned char*>(text.data()), text.size()));
    // The limit is 500 bytes, which repeated text meets only if it was really compressed and not
    // just stored.
    EXPECT_LT(packedSize, text.size() / 10);
    std::string unpacked(text.size(), '\0');
    unsigned long unpackedSize = unpacked.size();
    ASSERT_EQ(0, uncompress(reinterpret_cast<unsigned char*>(unpacked.data()), &unpackedSize,
                            reinterpret_cast<const unsigned char*>(packed.data()), packedSize));
    EXPECT_EQ(text, unpacked.substr(0, unpackedSize));
}

TEST_F(Boundary, BeforeInitialisationOnlyInfoHelpAndReloadWork)
{
    // A recognisable non-null value shows whether a refused open writes to the caller's variable;
    // a null start would hide a write of null.
    DecodeImg* const sentinel = reinterpret_cast<DecodeImg*>(0x1234);
    DecodeImg* handle = sentinel;
    const char svg[] = "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>";
    IDP_OpenParams wide{};
    wide.data = reinterpret_cast<const BYTE*>(svg);
    // The array's closing zero is not part of the document, so it is left out of the size.
    wide.dataSize = sizeof svg - 1;
    IDP_OpenParamsA narrow{};
    narrow.data = wide.data;
    narrow.dataSize = wide.dataSize;

    EXPECT_EQ(IDP_ERR_GENERAL, module.OpenImageW(&wide, &handle));
    EXPECT_EQ(sentinel, handle) << "handle variable written before initialisation";
    EXPECT_EQ(IDP_ERR_GENERAL, module.OpenImage(&narrow, &handle));
    EXPECT_EQ(sentinel, handle);
    // Close must not touch the object: the sentinel is not one, so a delete would crash.
    EXPECT_EQ(IDP_ERR_GENERAL, module.CloseImage(sentinel));
    EXPECT_EQ(IDP_ERR_GENERAL, module.ShowPlugInDialog(nullptr));

    IDP_PlugInInfo* info = nullptr;
    EXPECT_EQ(IDP_OK, module.GetPlugInInfo(&info));
    ASSERT_NE(nullptr, info);
    // Comparing raw bytes also covers pointers and any padding, which a check field by field could
    // miss.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(info);
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof(IDP_PlugInInfo), [](unsigned char b) { return b == 0; }))
        << "plug-in information is not all zeros before initialisation";

    EXPECT_EQ(IDP_OK, module.Help(nullptr, 1));
    EXPECT_EQ(0, module.ReloadOptions());
}

TEST_F(Boundary, InitialisationFillsThePlugInAndFormatRecords)
{
    IDP_InitParams params{};
    ASSERT_EQ(IDP_OK, module.Init(&params));
    IDP_PlugInInfo* info = nullptr;
    ASSERT_EQ(IDP_OK, module.GetPlugInInfo(&info));

    // The lambda captures info by reference, so its second run reads the pointer fetched after the
    // second Init.
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(0u, FieldAt<std::uint32_t>(info, 0));
        EXPECT_EQ(200u, FieldAt<std::uint32_t>(info, 4));
        EXPECT_EQ("SVG Image Decode Library", TextAt(info, 8, 40));
        EXPECT_EQ(0u, FieldAt<std::uint32_t>(info, 48));
        EXPECT_EQ(1u, FieldAt<std::uint32_t>(info, 52));
        // The pointer takes bytes 56 to 63, which is why the table that follows starts at 64.
        // These offsets hold for 8-byte pointers.
        const auto* format = FieldAt<const unsigned char*>(info, 56);
        ASSERT_EQ(reinterpret_cast<const unsigned char*>(info) + 64, format)
            << "the format table sits directly after the record";
        EXPECT_EQ(0u, FieldAt<std::uint32_t>(format, 0));
        // On a little-endian machine 0x475653 is stored as 53 56 47 00, the letters S, V, G and a
        // zero.
        EXPECT_EQ(0x475653u, FieldAt<std::uint32_t>(format, 4));
        EXPECT_EQ(0, std::memcmp(format + 4, "SVG", 4)) << "tag bytes are \"SVG\" and a zero";
        EXPECT_EQ("Scalable Vector Graphics", TextAt(format, 8, 40));
        EXPECT_EQ("SVG", TextAt(format, 48, 8));
        // Offset 56 holds a pointer to the text, while offsets 48 and 64 hold the characters
        // themselves.
        EXPECT_STREQ("SVG", FieldAt<const char*>(format, 56));
        EXPECT_EQ("SVG", TextAt(format, 64, 8));
        EXPECT_EQ(0x48A1DCu, FieldAt<std::uint64_t>(format, 72));
        EXPECT_STREQ("image/svg", FieldAt<const char*>(format, 80));
    };
    check("first initialisation");
    // A host may keep the pointer, so a repeated Init must leave the record at the same address
    // with the same contents.
    IDP_PlugInInfo* before = info;
    ASSERT_EQ(IDP_OK, module.Init(nullptr));
    ASSERT_EQ(IDP_OK, module.GetPlugInInfo(&info));
    EXPECT_EQ(before, info);
    check("second initialisation");
}

TEST_F(Boundary, AfterInitialisationCloseOfNullAndTheHelpKinds)
{
    ASSERT_EQ(IDP_OK, module.Init(nullptr));
    EXPECT_EQ(IDP_OK, module.CloseImage(nullptr));
    EXPECT_EQ(IDP_OK, module.ShowPlugInDialog(nullptr));
    // The rows cover both accepted kinds and the values just outside them, 0 and 3, plus a
    // negative one.
    const struct
    {
        std::int32_t kind, result;
    } kHelpKinds[] = {{-1, IDP_ERR_GENERAL}, {0, IDP_ERR_GENERAL}, {1, IDP_OK}, {2, IDP_OK}, {3, IDP_ERR_GENERAL}};
    for (const auto& row : kHelpKinds)
        EXPECT_EQ(row.result, module.Help(nullptr, row.kind)) << "help kind " << row.kind;
    EXPECT_EQ(0, module.ReloadOptions());
}

// This uses plain TEST because the fixture's module would stay loaded throughout and keep the
// library in memory. The inner block ends the first module's life before the second is loaded.
TEST(ModuleUnload, UnloadForgetsTheInitialisation)
{
    {
        TestModule first;
        ASSERT_TRUE(first.Loaded()) << first.Error();
        ASSERT_EQ(IDP_OK, first.Init(nullptr));
        // A decode brings in the engine and its libraries; none of them may pin the module.
        const char svg[] = "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8' opacity='0.5'/>";
        IDP_OpenParams params{};
        params.data = reinterpret_cast<const BYTE*>(svg);
        params.dataSize = sizeof svg - 1;
        DecodeImg* image = nullptr;
        ASSERT_EQ(IDP_OK, first.OpenImageW(&params, &image));
        IDP_DecodeParams request{};
        request.decodeMode = 1;
        IDP_DecodeResult result{};
        ASSERT_EQ(IDP_OK, first.PageDecode(image, &request, &result));
        // The bitmap belongs to the caller once the decode returns, so it is freed here and not by
        // CloseImage.
        std::free(result.bitmap);
        ASSERT_EQ(IDP_OK, first.CloseImage(image));
    }
    TestModule second;
    ASSERT_TRUE(second.Loaded()) << second.Error();
    IDP_PlugInInfo* info = nullptr;
    ASSERT_EQ(IDP_OK, second.GetPlugInInfo(&info));
    // This field reads 200 after Init, so zero here shows that the module's data was really loaded
    // anew.
    EXPECT_EQ(0u, FieldAt<std::uint32_t>(info, 4)) << "a reload starts from zeros";
    // The same call succeeds after Init, so the refusal shows that the initialised state is gone
    // too, not only the record.
    EXPECT_EQ(IDP_ERR_GENERAL, second.ShowPlugInDialog(nullptr));
}

} // namespace
