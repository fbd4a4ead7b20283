// The messages between the engine's client and its processes, decoded from frames a worker that a
// document has taken over could write, and the client's handling of what such a worker writes
// to its standard error. In this process, with no worker: the decoders and the line budget alone.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "client/Diagnostics.h"
#include "ipc/Messages.h"

namespace {

using namespace platform::svg;

// A frame written field by field.
class Frame
{
public:
    // Numbers go in as this machine lays them out in memory, four bytes each with no padding, so
    // the decoders must read the same layout.
    Frame& U32(std::uint32_t value) { return Raw(&value, sizeof value); }
    Frame& I32(std::int32_t value) { return Raw(&value, sizeof value); }
    // The bytes alone, with no length before them and no terminator after, so a case can claim one
    // size and supply another.
    Frame& Text(std::string_view text) { return Raw(text.data(), text.size()); }
    // One attribute record: the two sizes, then the name and the value.
    Frame& Attribute(std::string_view name, std::string_view value)
    {
        // Both sizes come before both texts: Attribute("width", "10") appends 5, 2 and "width10",
        // 15 bytes in all.
        return U32(static_cast<std::uint32_t>(name.size()))
            .U32(static_cast<std::uint32_t>(value.size()))
            .Text(name)
            .Text(value);
    }
    // The other writers end here. It returns the frame itself so that calls chain in the order of
    // the fields.
    Frame& Raw(const void* data, std::size_t size)
    {
        // An empty piece may come with a null pointer, which memcpy does not allow even for a size
        // of zero.
        if (size == 0)
            return *this;
        // The old end is kept as an offset, not a pointer, because resize may move the storage.
        const std::size_t at = m_bytes.size();
        m_bytes.resize(at + size);
        std::memcpy(m_bytes.data() + at, data, size);
        return *this;
    }
    // The size is what remains, not what goes: Loaded(0).Cut(7) keeps seven of its eight bytes. A
    // size past the end would append zeros instead.
    Frame& Cut(std::size_t size)
    {
        m_bytes.resize(size);
        return *this;
    }
    // Implicit, so that a chain of writes can stand directly as the frame of a Case; it copies the
    // bytes.
    operator std::vector<std::uint8_t>() const { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
};

// One frame, the number of descriptors said to have come with it, and the exact reason expected
// from the decoder.
struct Case
{
    const char* name;
    std::vector<std::uint8_t> frame;
    // Only a count is handed to the decoder; the tests open no descriptor.
    std::size_t descriptors;
    const char* refusal; // null: accepted
};

// Decode is anything callable with the bytes and a descriptor count whose result tests true when
// accepted and otherwise carries its reason in refusal. The checks do not stop the loop, so one
// failing case does not hide those after it.
template <typename Decode>
void ExpectRefusals(const std::vector<Case>& cases, Decode decode)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decode(ipc::Bytes(c.frame), c.descriptors);
        if (c.refusal == nullptr) {
            EXPECT_TRUE(decoded) << decoded.refusal;
        } else {
            EXPECT_FALSE(decoded);
            // Compares the text, not the pointers. The wording is part of what is tested, so
            // rewording a refusal in a decoder means changing the tables here too.
            EXPECT_STREQ(c.refusal, decoded.refusal);
        }
    }
}

// A head that says a document was loaded: the flag 1, then the number of attributes. The count is
// only a claim and nothing is appended for it, so a case can follow it with fewer records or none.
Frame Loaded(std::uint32_t count) { return Frame().U32(1).U32(count); }

// The frame is a flag, a count, a band profile only when the flag is 3, the attribute records, and
// whatever is left as the reason. Of the flags tried, 0, 1 and 3 are accepted, 2 and 7 refused.
TEST(LoadReply, EveryMalformedFrameIsRefusedWithItsReason)
{
    // One byte past the limit; substr(1) of it in the table is exactly the limit and must still be
    // accepted.
    const std::string longReason(ipc::kMaxReasonBytes + 1, 'r');
    // The accepted profile. The two below are copies with one field spoilt, so only that field can
    // cause their refusal.
    ipc::BandProfile profile;
    profile.width = profile.height = 100;
    profile.area[3] = 50;
    ipc::BandProfile notANumber = profile;
    // A NaN compares false with everything, so a check for values below zero would let it through;
    // it needs a case of its own.
    notANumber.points[63] = std::numeric_limits<double>::quiet_NaN();
    ipc::BandProfile negative = profile;
    negative.parseMs = -1;
    // Several cases are sized to get past one check and fail at the next. "Sizes cut off" has 22
    // bytes after its head, enough for the sizes of two records (16), so its count passes and the
    // second record is what is truncated. In "sizes that wrap together" the sizes add up to 2^32,
    // which is 0 in 32 bits: a sum taken in that width would seem to fit.
    ExpectRefusals(
        {
            {"two attributes", Loaded(2).Attribute("width", "10").Attribute("height", ""), 0, nullptr},
            {"not a document, with its reason", Frame().U32(0).U32(0).Text("not an SVG document"), 0, nullptr},
            {"UTF-8 in a value", Loaded(1).Attribute("title", "caf\xc3\xa9 \xf0\x9f\x98\x80"), 0, nullptr},
            {"the longest reason", Frame().U32(0).U32(0).Text(longReason.substr(1)), 0, nullptr},
            {"empty", Frame(), 0, "truncated"},
            {"half a head", Loaded(0).Cut(7), 0, "truncated"},
            {"a descriptor rides along", Loaded(0), 1, "unexpected descriptor"},
            {"a document drawn in bands as whole, with its profile", Frame().U32(3).U32(0).Raw(&profile, sizeof profile),
             0, nullptr},
            {"bands without their profile", Frame().U32(3).U32(0), 0, "truncated"},
            {"a profile cut short", Frame().U32(3).U32(0).Raw(&profile, sizeof profile - 1), 0, "truncated"},
            {"a profile not a number", Frame().U32(3).U32(0).Raw(&notANumber, sizeof notANumber), 0, "bad profile"},
            {"a profile below zero", Frame().U32(3).U32(0).Raw(&negative, sizeof negative), 0, "bad profile"},
            {"a flag that is neither", Frame().U32(2).U32(0), 0, "bad flag"},
            {"bands, and a bit past them", Frame().U32(7).U32(0), 0, "bad flag"},
            {"attributes without a document", Frame().U32(0).U32(1).Attribute("width", "1"), 0,
             "attributes without a document"},
            {"count past the frame", Loaded(0xFFFFFFFF).Attribute("width", "1"), 0, "attribute count past the frame"},
            {"count past the limit", [] {
                 // The frame really holds as many records as it announces, so the limit alone can
                 // refuse it, though the reason reads the same as for a count the frame cannot
                 // hold.
                 Frame frame = Loaded(ipc::kMaxAttributes + 1);
                 // With <= the loop appends kMaxAttributes + 1 records. Each is named by its
                 // index, so that no duplicate gives another ground for refusal.
                 for (std::uint32_t i = 0; i <= ipc::kMaxAttributes; ++i)
                     frame.Attribute(std::to_string(i), "");
                 return frame;
             }(),
             0, "attribute count past the frame"},
            {"sizes cut off", Loaded(2).Attribute("w", "123456789").U32(1), 0, "truncated"},
            {"value past the frame", Loaded(1).U32(1).U32(100).Text("w"), 0, "attribute past the frame"},
            {"name past the frame", Loaded(1).U32(0xFFFFFFF0).U32(0).Text("width"), 0, "attribute past the frame"},
            {"sizes that wrap together", Loaded(1).U32(0x80000000).U32(0x80000000).Text("width"), 0,
             "attribute past the frame"},
            {"attribute without a name", Loaded(1).Attribute("", "10"), 0, "attribute without a name"},
            {"name not UTF-8", Loaded(1).Attribute("wid\xff", "1"), 0, "attribute not UTF-8"},
            {"overlong form", Loaded(1).Attribute("width", "\xc0\xaf"), 0, "attribute not UTF-8"},
            {"surrogate", Loaded(1).Attribute("width", "\xed\xa0\x80"), 0, "attribute not UTF-8"},
            {"past U+10FFFF", Loaded(1).Attribute("width", "\xf4\x90\x80\x80"), 0, "attribute not UTF-8"},
            {"character cut off", Loaded(1).Attribute("width", "1\xe2\x82"), 0, "attribute not UTF-8"},
            {"duplicate attribute", Loaded(2).Attribute("width", "1").Attribute("width", "2"), 0,
             "duplicate attribute"},
            {"reason too long", Frame().U32(0).U32(0).Text(longReason), 0, "reason too long"},
            {"reason not UTF-8", Loaded(0).Text("bad \x80"), 0, "reason not UTF-8"},
        },
        ipc::DecodeLoadReply);
}

// The encoder has to mend what the decoder would refuse: a result with text that is not UTF-8, an
// empty name, a repeated name and an overlong reason must still give an acceptable frame.
TEST(LoadReply, WhatTheWorkerEncodesDecodesToTheSameAttributes)
{
    LoadResult result;
    result.id = 1;
    // A single-byte encoding's text, a name twice, and a reason cut inside a character.
    result.rootAttributes = {{"width", "10"}, {"title", "caf\xe9"}, {"", "nameless"}, {"width", "20"}};
    // One byte past the limit, as the last character takes two. A cut at the limit would leave a
    // lone \xc3, which is not UTF-8, so the whole character has to go and kMaxReasonBytes - 1
    // bytes remain.
    result.error = std::string(ipc::kMaxReasonBytes - 1, 'r') + "\xc3\xa9";
    ipc::BandProfile profile;
    // 12.5 and 1000 are exact in binary floating point, so they can be compared for equality after
    // the round trip.
    profile.parseMs = 12.5;
    profile.points[7] = 1000;
    const std::vector<std::uint8_t> frame = ipc::EncodeLoadReply(result, &profile);
    const auto decoded = ipc::DecodeLoadReply(frame, 0);
    // Fatal, because the lines below read the message, which a refused frame does not give.
    ASSERT_TRUE(decoded) << decoded.refusal;
    // Follows from passing a profile to the encoder.
    EXPECT_TRUE(decoded.message->bandsExact);
    EXPECT_EQ(12.5, decoded.message->profile.parseMs);
    EXPECT_EQ(1000, decoded.message->profile.points[7]);
    // Two of the four: the nameless attribute and the second width are dropped. Fatal, because the
    // lines below index the list.
    ASSERT_EQ(2u, decoded.message->attributes.size());
    EXPECT_EQ("width", decoded.message->attributes[0].name);
    EXPECT_EQ("10", decoded.message->attributes[0].value); // the first of a name counts
    EXPECT_EQ("caf\xc3\xa9", decoded.message->attributes[1].value); // as the Latin-1 character
    EXPECT_EQ(std::string(ipc::kMaxReasonBytes - 1, 'r'), decoded.message->error);
}

// Eight bytes: the flag and a field that must be zero, hence the default. Only the case about that
// field passes anything else.
Frame DrawHead(std::uint32_t drawn, std::uint32_t reserved = 0) { return Frame().U32(drawn).U32(reserved); }

// After the head comes an optional reason, allowed only when nothing was drawn. A descriptor is
// refused even with an otherwise good reply.
TEST(DrawReply, EveryMalformedFrameIsRefusedWithItsReason)
{
    ExpectRefusals(
        {
            {"drawn", DrawHead(1), 0, nullptr},
            {"not drawn, with its reason", DrawHead(0).Text("cannot map the target"), 0, nullptr},
            {"truncated", DrawHead(1).Cut(5), 0, "truncated"},
            {"a descriptor rides along", DrawHead(1), 1, "unexpected descriptor"},
            {"a flag that is neither", DrawHead(7), 0, "bad flag"},
            {"reserved field set", DrawHead(1, 1), 0, "reserved field set"},
            {"a reason with a drawing", DrawHead(1).Text("but"), 0, "a reason with a drawing"},
            {"reason too long", DrawHead(0).Text(std::string(ipc::kMaxReasonBytes + 1, 'r')), 0, "reason too long"},
            {"reason not UTF-8", DrawHead(0).Text("\xfe"), 0, "reason not UTF-8"},
        },
        ipc::DecodeDrawReply);
}

// Both fields are signed, so that a case can write a negative pid.
Frame Spawned(std::int32_t pid, std::int32_t error) { return Frame().I32(pid).I32(error); }

// Two shapes are accepted: a positive pid with error 0 and exactly two descriptors, or pid 0 with
// an error number and no descriptor. Most cases mix a part of one shape into the other.
TEST(SpawnReply, EveryMalformedFrameIsRefusedWithItsReason)
{
    // The cases with a wrong length carry the two descriptors a worker needs, so the length alone
    // is at fault.
    ExpectRefusals(
        {
            {"a worker", Spawned(12, 0), 2, nullptr},
            {"none, and why", Spawned(0, 11), 0, nullptr},
            {"truncated", Spawned(12, 0).Cut(4), 2, "truncated"},
            {"bytes past the message", Spawned(12, 0).U32(0), 2, "bytes past the message"},
            {"a negative pid", Spawned(-1, 0), 2, "bad process id"},
            {"a worker without its pipe", Spawned(12, 0), 1, "missing descriptor"},
            {"a worker with a third descriptor", Spawned(12, 0), 3, "unexpected descriptor"},
            {"none, with a descriptor", Spawned(0, 11), 1, "unexpected descriptor"},
            {"none, and no reason", Spawned(0, 0), 0, "bad error number"},
            {"a worker and an error", Spawned(12, 11), 2, "bad error number"},
        },
        ipc::DecodeSpawnReply);
}

// Five small messages, each with its own decoder. Their length is fixed, and so is the number of
// descriptors, except in the font reply, where it depends on the content.
TEST(ParentMessages, EveryMalformedFrameIsRefusedWithItsReason)
{
    // The greeting is a single zero word with one descriptor.
    ExpectRefusals(
        {
            {"hello", Frame().I32(0), 1, nullptr},
            {"truncated", Frame().I32(0).Cut(3), 1, "truncated"},
            {"bytes past the message", Frame().I32(0).I32(0), 1, "bytes past the message"},
            {"without its descriptor", Frame().I32(0), 0, "missing descriptor"},
            {"with two", Frame().I32(0), 2, "unexpected descriptor"},
            {"another word", Frame().I32(1), 1, "unknown greeting"},
        },
        ipc::DecodeHello);
    // What the parent and a spare read from the client and the parent.
    ExpectRefusals(
        {
            {"a request", ipc::EncodeSpawnRequest(), 1, nullptr},
            {"a request for a worker without fonts", ipc::EncodeSpawnRequest(true), 1, nullptr},
            {"without the socket", ipc::EncodeSpawnRequest(), 0, "missing descriptor"},
            {"another word", Frame().U32(2), 1, "unknown request"},
        },
        ipc::DecodeSpawnRequest);
    // Each refused case breaks one rule: pid 0 comes with its descriptor, and the missing
    // descriptor with a good pid.
    ExpectRefusals(
        {
            {"an assignment", ipc::EncodeAssignment(40), 1, nullptr},
            {"pid 0", ipc::EncodeAssignment(0), 1, "bad process id"},
            {"without the socket", ipc::EncodeAssignment(40), 0, "missing descriptor"},
        },
        ipc::DecodeAssignment);
    // A worker's request for a font file carries nothing; the parent's answer carries the file
    // exactly when it gives one.
    ExpectRefusals(
        {
            {"a request", ipc::EncodeFontRequest(7), 0, nullptr},
            {"truncated", Frame().U32(7).Cut(3), 0, "truncated"},
            {"bytes past the message", Frame().U32(7).U32(0), 0, "bytes past the message"},
            {"with a descriptor", ipc::EncodeFontRequest(7), 1, "unexpected descriptor"},
        },
        ipc::DecodeFontRequest);
    // The reply is eight bytes, so one word is truncated and three are too many. A size of 0 means
    // no file and must come without a descriptor; any size tried above it needs one.
    ExpectRefusals(
        {
            {"a file", ipc::EncodeFontReply(4096), 1, nullptr},
            {"a refusal", ipc::EncodeFontReply(0), 0, nullptr},
            {"a file without its descriptor", ipc::EncodeFontReply(4096), 0, "missing descriptor"},
            {"a refusal with a descriptor", ipc::EncodeFontReply(0), 1, "unexpected descriptor"},
            {"truncated", Frame().U32(4096), 1, "truncated"},
            {"bytes past the message", Frame().U32(4096).U32(0).U32(0), 1, "bytes past the message"},
        },
        ipc::DecodeFontReply);
}

// The first word chooses the operation, and with it whether a descriptor is required (a draw) or
// refused (a load). In a load the second word holds flags: 0, 1 and 3 pass, while 2 is refused
// because its bit needs the lowest one too, and 5 because it sets a further bit.
TEST(Request, EveryMalformedFrameIsRefusedWithItsReason)
{
    // Taken from the encoder and then shortened by a byte or lengthened by a word, so the cases
    // need not repeat the layout of a draw.
    const std::vector<std::uint8_t> draw = ipc::EncodeDrawRequest(ipc::DrawRequest{});
    ExpectRefusals(
        {
            {"a load", Frame().Raw(ipc::EncodeLoadRequestHead().data(), 8).Text("<svg/>"), 0, nullptr},
            {"a draw", draw, 1, nullptr},
            {"empty", Frame(), 0, "truncated"},
            {"a load cut short", Frame().U32(1), 0, "truncated"},
            {"a load for bands", Frame().U32(1).U32(1).Text("<svg/>"), 0, nullptr},
            {"a band worker's load", Frame().U32(1).U32(3).Text("<svg/>"), 0, nullptr},
            {"exactness alone, not for bands", Frame().U32(1).U32(2), 0, "reserved field set"},
            {"a load with reserved bits", Frame().U32(1).U32(5), 0, "reserved field set"},
            {"a load with a descriptor", Frame().U32(1).U32(0), 1, "unexpected descriptor"},
            {"a draw cut short", Frame().Raw(draw.data(), draw.size() - 1), 1, "truncated"},
            {"a draw too long", Frame().Raw(draw.data(), draw.size()).U32(0), 1, "bytes past the message"},
            {"a draw without its memory", draw, 0, "missing descriptor"},
            {"an unknown operation", Frame().U32(3).U32(0), 0, "unknown operation"},
        },
        ipc::DecodeRequest);
}

// The lines a process writes, as the debug channel gets them.
std::vector<std::string> Lines(const std::vector<std::string>& writes, DiagnosticBudget budget = {})
{
    // One object takes the whole sequence, because it keeps the unfinished line from one write to
    // the next: "one\ntw" and "o\n" give "one" and "two".
    DiagnosticLines lines("w: ", budget);
    std::vector<std::string> out;
    for (const std::string& bytes : writes)
        lines.Feed(bytes, out);
    // Brings out a last line that had no newline, and the summary of what was not shown; without
    // it both would be missing.
    lines.Finish(out);
    return out;
}

// A backslash is doubled so that text spelling out an escape cannot be taken for an escaped byte.
// Newlines do not count towards the bytes in the summary.
TEST(DiagnosticLines, LinesAreTaggedEscapedCutAndBudgeted)
{
    // With four bytes to a line, "abcdefg" shows "abcd" and counts the other 3 bytes, but as 0
    // more lines, since the line itself was shown in part.
    DiagnosticBudget small;
    small.lines = 2;
    small.bytes = 10;
    small.lineBytes = 4;
    // Room for ten lines but six bytes, so only the bytes can run out. The first "abcd" leaves 2,
    // the second does not fit, and "ab" would fit but is withheld too, as nothing is shown after
    // the budget is passed: 2 lines, 6 bytes.
    DiagnosticBudget fewBytes = small;
    fewBytes.lines = 10;
    fewBytes.bytes = 6;
    const struct
    {
        const char* name;
        // Each string is one read, wherever its lines end.
        std::vector<std::string> writes;
        DiagnosticBudget budget;
        std::vector<std::string> lines;
    } cases[] = {
        {"lines across reads", {"one\ntw", "o\n"}, {}, {"w: one", "w: two"}},
        {"an unfinished last line", {"last"}, {}, {"w: last"}},
        {"terminal controls and a backslash", {"\x1b[2J\r\\ \xc3\xa9\n"}, {}, {"w: \\x1b[2J\\x0d\\\\ \\xc3\\xa9"}},
        {"a tag of its own stays text", {"w2: forged\n"}, {}, {"w: w2: forged"}},
        {"an empty line", {"\n"}, {}, {"w: "}},
        {"a long line is cut", {"abcdefg\n"}, small, {"w: abcd [cut]", "w: [0 more lines, 3 bytes in all not shown]"}},
        {"past the line budget", {"a\nb\nc\nd\n"}, small, {"w: a", "w: b", "w: [2 more lines, 2 bytes in all not shown]"}},
        {"past the byte budget, and nothing after", {"abcd\nabcd\nab\n"}, fewBytes,
         {"w: abcd", "w: [2 more lines, 6 bytes in all not shown]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole list is compared, so a summary that appears when nothing was dropped fails as
        // well.
        EXPECT_EQ(c.lines, Lines(c.writes, c.budget));
    }
}

// Writers sharing a tag and a budget (a document's own worker and its band workers): each has
// its own unfinished line, the budget counts them all, and one summary ends them.
TEST(DiagnosticLines, WritersSharingABudgetKeepTheirOwnLines)
{
    // Only the line limit is changed. With "a" and "b" shown, "c" and "dd" make the 2 lines and 3
    // bytes of the summary.
    DiagnosticBudget twoLines;
    twoLines.lines = 2;
    const struct
    {
        const char* name;
        // The number indexes the two writers below, so it must be 0 or 1.
        std::vector<std::pair<int, std::string>> writes; // by writer; an empty write ends that writer
        DiagnosticBudget budget;
        std::vector<std::string> lines;
    } cases[] = {
        {"unfinished lines interleaved", {{0, "on"}, {1, "tw"}, {0, "e\n"}, {1, "o\n"}}, {}, {"w: one", "w: two"}},
        {"a writer that ends mid-line", {{0, "hal"}, {1, "x"}, {0, ""}, {1, "y\n"}}, {}, {"w: hal", "w: xy"}},
        {"one budget for all", {{0, "a\n"}, {1, "b\n"}, {0, "c\n"}, {1, "dd\n"}}, twoLines,
         {"w: a", "w: b", "w: [2 more lines, 3 bytes in all not shown]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DiagnosticLines lines("w: ", c.budget);
        // The unfinished lines live here, one for each writer, while the tag and the budget stay
        // in the shared object.
        DiagnosticLines::Partial writers[2];
        std::vector<std::string> out;
        for (const auto& [writer, bytes] : c.writes) {
            if (bytes.empty())
                lines.End(writers[writer], out);
            else
                lines.Feed(writers[writer], bytes, out);
        }
        // Ends writers the script left open. One it has already ended is ended again, which must
        // add nothing: "hal" is expected once.
        for (DiagnosticLines::Partial& writer : writers)
            lines.End(writer, out);
        // Last, because ending a writer may still bring out a line, or count one that the single
        // summary has to include.
        lines.Finish(out);
        EXPECT_EQ(c.lines, out);
    }
}

} // namespace
