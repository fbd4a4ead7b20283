// The memory stream: a private copy of the bytes, read and seek as a stream does, and documents
// that keep what they were made from.
#include <gtest/gtest.h>

#include <string>

#include "GraphicsSupport.h"
#include "platform/MemStream.h"

namespace {

// The caller keeps the string and may change it afterwards, which the copy test does. Attach
// adopts the reference that SHCreateMemStream returns.
ComPtr<IStream> StreamOf(std::string& bytes)
{
    return ComPtr<IStream>::Attach(
        SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size())));
}

TEST(MemStream, ReadsACopyTakenAtCreation)
{
    std::string bytes = "abcdef";
    const ComPtr<IStream> stream = StreamOf(bytes);
    ASSERT_TRUE(stream);
    // Changed after creation: a stream that merely pointed at the string would read "Xbcd" below.
    bytes[0] = 'X';
    char buffer[8] = {};
    ULONG read = 0;
    EXPECT_EQ(S_OK, stream->Read(buffer, 4, &read));
    EXPECT_EQ(4u, read);
    EXPECT_EQ(std::string("abcd"), std::string(buffer, read));
    // Four of the six bytes are gone, so a request for four delivers two and reports S_FALSE,
    // which is still a success code.
    EXPECT_EQ(S_FALSE, stream->Read(buffer, 4, &read)) << "short read at the end";
    EXPECT_EQ(std::string("ef"), std::string(buffer, read));

    ULARGE_INTEGER position{};
    // Three back from the end of six bytes is position 3.
    EXPECT_EQ(S_OK, stream->Seek(LARGE_INTEGER{-3}, STREAM_SEEK_END, &position));
    EXPECT_EQ(3u, position.QuadPart);
    // A position before the start is refused.
    EXPECT_TRUE(FAILED(stream->Seek(LARGE_INTEGER{-1}, STREAM_SEEK_SET, &position)));
}

TEST(MemStream, NullDataIsOnlyAllowedWhenEmpty)
{
    EXPECT_EQ(nullptr, SHCreateMemStream(nullptr, 4));
    const ComPtr<IStream> empty = ComPtr<IStream>::Attach(SHCreateMemStream(nullptr, 0));
    ASSERT_TRUE(empty);
    char c = 0;
    // Starts at 1 so that the zero expected below must have been written by the call.
    ULONG read = 1;
    EXPECT_EQ(S_FALSE, empty->Read(&c, 1, &read));
    EXPECT_EQ(0u, read);
}

TEST(MemStream, ADocumentIsReadFromThePositionToTheEnd)
{
    const ComPtr<ID2D1DeviceContext5> context = graphics_test::MakeDeviceContext();
    ASSERT_TRUE(context);
    std::string bytes = "junk<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"9\" height=\"9\"/>";
    const ComPtr<IStream> stream = StreamOf(bytes);
    ComPtr<ID2D1SvgDocument> document;
    // Reading starts at position 0, where "junk" stands before the root, so this is no XML
    // document.
    EXPECT_TRUE(FAILED(context->CreateSvgDocument(stream.Get(), {9, 9}, document.ReleaseAndGetAddressOf())));

    // The failed attempt may have moved the position, so this seeks from the start: 4 skips
    // exactly "junk".
    ASSERT_EQ(S_OK, stream->Seek(LARGE_INTEGER{4}, STREAM_SEEK_SET, nullptr));
    ASSERT_EQ(S_OK, context->CreateSvgDocument(stream.Get(), {9, 9}, document.ReleaseAndGetAddressOf()));
    char c = 0;
    ULONG read = 1;
    EXPECT_EQ(S_FALSE, stream->Read(&c, 1, &read)) << "the document consumed the stream";
    ComPtr<ID2D1SvgElement> root;
    document->GetRoot(root.ReleaseAndGetAddressOf());
    float width = 0;
    // The width of 9 shows that the markup after the skipped bytes was parsed.
    EXPECT_EQ(S_OK, root->GetAttributeValue(u"width", D2D1_SVG_ATTRIBUTE_POD_TYPE_FLOAT, &width, sizeof width));
    EXPECT_EQ(9.0f, width);
}

} // namespace
