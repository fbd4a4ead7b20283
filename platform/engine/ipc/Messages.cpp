/*
 * Turns each message into a byte vector and back by copying fixed structs in native layout, with
 * any variable part behind them. Encoders build through Append and Encode; decoders walk the frame
 * with Reader, or use CheckWord when the message is one fixed word, and give either the message or
 * a constant refusal string. Decoders see only how many descriptors arrived; the last two
 * functions ask the kernel what kind a descriptor is. Text the worker reports passes AsUtf8 when
 * encoded and IsUtf8 when decoded, and both rest on CharacterLength. No mutable state is shared
 * between calls.
 */
#include "ipc/Messages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <set>

namespace platform::svg::ipc {
namespace {

void Append(std::vector<std::uint8_t>& out, const void* data, std::size_t size)
{
    // An empty source may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (size == 0)
        return;
    // An offset, not a pointer: resize may move the storage.
    const std::size_t at = out.size();
    out.resize(at + size);
    std::memcpy(out.data() + at, data, size);
}

void AppendU32(std::vector<std::uint8_t>& out, std::uint32_t value) { Append(out, &value, sizeof value); }

// Copies the object's raw bytes, so T must be trivially copyable, and the argument's type alone
// fixes the size on the wire: a std::int32_t gives 4 bytes, a std::uint64_t 8.
template <typename T>
std::vector<std::uint8_t> Encode(const T& value)
{
    std::vector<std::uint8_t> out;
    Append(out, &value, sizeof value);
    return out;
}

// Reads a frame front to back; every take says whether the frame had that much left.
class Reader
{
public:
    explicit Reader(Bytes frame) : m_frame(frame) {}

    std::size_t Left() const { return m_frame.size() - m_at; }

    // Copies rather than casts because the position may be unaligned, as it is after a 5-byte
    // name. A failed take changes neither the value nor the position.
    template <typename T>
    bool Take(T& value)
    {
        if (Left() < sizeof value)
            return false;
        std::memcpy(&value, m_frame.data() + m_at, sizeof value);
        m_at += sizeof value;
        return true;
    }

    // The size comes from the frame, so it is compared with what is left instead of being added to
    // the position, where a huge one could overflow. The text is a view into the frame.
    bool TakeText(std::size_t size, std::string_view& text)
    {
        if (Left() < size)
            return false;
        text = std::string_view(reinterpret_cast<const char*>(m_frame.data()) + m_at, size);
        m_at += size;
        return true;
    }

    Bytes Rest() const { return m_frame.subspan(m_at); }

private:
    // A view: the frame's storage must outlive the reader and whatever TakeText and Rest hand out.
    Bytes m_frame;
    // Never beyond the frame's size, since both takes check before they advance; Left() relies on
    // this not to wrap around.
    std::size_t m_at = 0;
};

// The length of the well-formed UTF-8 character at the front of text, or 0.
std::size_t CharacterLength(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Reads the first byte unconditionally, so text must not be empty; both callers loop only
    // while bytes remain.
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    char32_t value = 0;
    // The smallest value that needs this many bytes; anything below it is an overlong form.
    char32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, least = 0x10000;
    } else {
        // A continuation byte (0x80 to 0xBF) with no lead before it, or a byte from 0xF8 up, which
        // starts no character.
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro
        // sign.
        value = (value << 6) | (byte(i) & 0x3F);
    }
    // C0 80 has the right shape but decodes to 0, below 0x80; ED A0 80 decodes to the surrogate
    // 0xD800. Both are refused here.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return length;
}

// Text from a document the worker reports as it is when it is UTF-8; a byte that is not part of
// a UTF-8 character (a single-byte encoding's text) is taken as the Latin-1 character it would
// be, so the client never sees malformed text and the numbers in it read the same.
std::string AsUtf8(std::string_view text, std::size_t limit = std::string::npos)
{
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = CharacterLength(text.substr(at));
        // What the character will take in the output: a stray byte grows to two, so the limit is
        // held against this and not against the input's size.
        const std::size_t encoded = length != 0 ? length : (static_cast<unsigned char>(text[at]) < 0x80 ? 1 : 2);
        if (out.size() + encoded > limit)
            break; // cut before a character, never inside one
        if (length != 0) {
            out.append(text.substr(at, length));
            at += length;
        } else {
            const auto latin1 = static_cast<unsigned char>(text[at++]);
            // The byte is at least 0x80 here, so two bytes always hold it: 0xE9 becomes C3 A9.
            out += static_cast<char>(0xC0 | (latin1 >> 6));
            out += static_cast<char>(0x80 | (latin1 & 0x3F));
        }
    }
    return out;
}

// The reason text a reply ends with.
// A profile's every figure finite and not negative, the page's size too (it only weighs bands).
bool ProfileSane(const BandProfile& profile)
{
    // Infinity would pass the comparison alone; NaN fails either test.
    const auto ok = [](double value) { return std::isfinite(value) && value >= 0; };
    bool sane = ok(profile.parseMs) && ok(profile.width) && ok(profile.height) && ok(profile.serialArea) &&
                ok(profile.serialPoints) && ok(profile.imageBytes) && ok(profile.filterArea);
    for (std::size_t i = 0; i < kProfileBins; ++i)
        sane = sane && ok(profile.area[i]) && ok(profile.points[i]);
    return sane;
}

// Null means acceptable, which includes an empty reason. The length is tested first, so the UTF-8
// scan covers at most kMaxReasonBytes; the encoders cut to the same limit, so what they write
// passes.
const char* CheckReason(std::string_view reason)
{
    if (reason.size() > kMaxReasonBytes)
        return "reason too long";
    if (!IsUtf8(reason))
        return "reason not UTF-8";
    return nullptr;
}

} // namespace

// Empty text counts as well-formed.
bool IsUtf8(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = CharacterLength(text.substr(at));
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

std::vector<std::uint8_t> EncodeLoadRequestHead(bool forBands, bool exactOnly)
{
    LoadRequest head;
    // exactOnly without forBands is dropped, so the flags are 0, 1 or 3, the three values
    // DecodeRequest accepts.
    head.flags = forBands ? kForBands | (exactOnly ? kExactOnly : 0) : 0;
    return Encode(head);
}

std::vector<std::uint8_t> EncodeDrawRequest(const DrawRequest& request)
{
    // The operation is set on a copy, so the frame is a draw whatever the caller left in op.
    DrawRequest copy = request;
    copy.op = Op::Draw;
    return Encode(copy);
}

Decoded<Request> DecodeRequest(Bytes frame, std::size_t descriptors)
{
    using D = Decoded<Request>;
    // Only the operation is read here, through a temporary reader; each branch then reads its
    // whole struct again from the frame's start.
    Op op{};
    if (!Reader(frame).Take(op))
        return D::Refused("truncated");
    Request request;
    request.op = op;
    if (op == Op::Load) {
        Reader reader(frame);
        LoadRequest head;
        if (!reader.Take(head))
            return D::Refused("truncated");
        // kExactOnly alone (2) is refused along with the undefined bits.
        if (head.flags != 0 && head.flags != kForBands && head.flags != (kForBands | kExactOnly))
            return D::Refused("reserved field set");
        if (descriptors != 0)
            return D::Refused("unexpected descriptor");
        request.forBands = (head.flags & kForBands) != 0;
        request.exactOnly = (head.flags & kExactOnly) != 0;
        // A view into the frame, possibly empty: the frame must live as long as the document is
        // used.
        request.document = reader.Rest();
        return D{request};
    }
    if (op == Op::Draw) {
        if (frame.size() < sizeof request.draw)
            return D::Refused("truncated");
        if (frame.size() > sizeof request.draw)
            return D::Refused("bytes past the message");
        if (descriptors != 1)
            return D::Refused(descriptors == 0 ? "missing descriptor" : "unexpected descriptor");
        // The dimensions, stride and rows are handed on as sent; only the frame's length and the
        // descriptor count are judged here.
        std::memcpy(&request.draw, frame.data(), sizeof request.draw);
        return D{request};
    }
    return D::Refused("unknown operation");
}

std::vector<std::uint8_t> EncodeLoadReply(const LoadResult& result, const BandProfile* profile)
{
    LoadReply reply;
    // Built apart from the head because the attribute count in the head is known only after the
    // loop.
    std::vector<std::uint8_t> body;
    // With id 0 the profile and attributes stay out and only the reason follows; DecodeLoadReply
    // refuses attributes without a document.
    if (result.id != 0) {
        reply.loaded = kLoaded | (profile != nullptr ? kBandsExact : 0);
        if (profile != nullptr)
            Append(body, profile, sizeof *profile);
        // Holds names as converted, because the decoder compares those: the raw byte E9 and the
        // pair C3 A9 differ in the document but both become C3 A9, and sending both would get the
        // whole reply refused.
        std::set<std::string> names;
        for (const Attribute& attribute : result.rootAttributes) {
            std::string name = AsUtf8(attribute.name);
            // The first of a name counts, as in a parser that reads on past a duplicate.
            if (name.empty() || reply.attributeCount == kMaxAttributes || !names.insert(name).second)
                continue;
            const std::string value = AsUtf8(attribute.value);
            AppendU32(body, static_cast<std::uint32_t>(name.size()));
            AppendU32(body, static_cast<std::uint32_t>(value.size()));
            Append(body, name.data(), name.size());
            Append(body, value.data(), value.size());
            ++reply.attributeCount;
        }
    }
    std::vector<std::uint8_t> out = Encode(reply);
    Append(out, body.data(), body.size());
    // Carries no length of its own, so it must come last: the decoder takes all that is left as
    // the reason.
    const std::string reason = AsUtf8(result.error, kMaxReasonBytes);
    Append(out, reason.data(), reason.size());
    return out;
}

Decoded<LoadReplyMessage> DecodeLoadReply(Bytes frame, std::size_t descriptors)
{
    using D = Decoded<LoadReplyMessage>;
    if (descriptors != 0)
        return D::Refused("unexpected descriptor");
    Reader reader(frame);
    LoadReply head;
    if (!reader.Take(head))
        return D::Refused("truncated");
    // The legal values are 0, 1 and 3; kBandsExact without kLoaded (2) is refused.
    if (head.loaded != 0 && head.loaded != kLoaded && head.loaded != (kLoaded | kBandsExact))
        return D::Refused("bad flag");
    if (head.loaded == 0 && head.attributeCount != 0)
        return D::Refused("attributes without a document");
    // Each attribute takes two sizes and a name of at least one byte.
    if (head.attributeCount > kMaxAttributes || head.attributeCount > reader.Left() / 9)
        return D::Refused("attribute count past the frame");
    LoadReplyMessage message;
    message.loaded = head.loaded != 0;
    message.bandsExact = (head.loaded & kBandsExact) != 0;
    if (message.bandsExact) {
        if (!reader.Take(message.profile))
            return D::Refused("truncated");
        if (!ProfileSane(message.profile))
            return D::Refused("bad profile");
    }
    // The count is already bounded by the bytes left, at 4 + 4 + 1 each: 90 bytes allow at most
    // 10. A small frame therefore cannot claim a large reservation.
    message.attributes.reserve(head.attributeCount);
    // Views into the frame suffice for the length of this call; the message gets its own copies
    // and may outlive the frame.
    std::set<std::string_view> names;
    for (std::uint32_t i = 0; i < head.attributeCount; ++i) {
        std::uint32_t nameSize = 0;
        std::uint32_t valueSize = 0;
        if (!reader.Take(nameSize) || !reader.Take(valueSize))
            return D::Refused("truncated");
        if (nameSize == 0)
            return D::Refused("attribute without a name");
        std::string_view name;
        std::string_view value;
        if (!reader.TakeText(nameSize, name) || !reader.TakeText(valueSize, value))
            return D::Refused("attribute past the frame");
        if (!IsUtf8(name) || !IsUtf8(value))
            return D::Refused("attribute not UTF-8");
        // The encoder sends a name once, so a repeat marks a malformed frame and is not skipped.
        if (!names.insert(name).second)
            return D::Refused("duplicate attribute");
        message.attributes.push_back({std::string(name), std::string(value)});
    }
    std::string_view reason;
    // Taking exactly what is left cannot fail, so the result is not tested.
    reader.TakeText(reader.Left(), reason);
    if (const char* why = CheckReason(reason))
        return D::Refused(why);
    message.error = reason;
    return D{std::move(message)};
}

std::vector<std::uint8_t> EncodeDrawReply(bool drawn, std::string_view error)
{
    DrawReply reply;
    reply.drawn = drawn ? 1 : 0;
    std::vector<std::uint8_t> out = Encode(reply);
    // An error given with a successful drawing is dropped, since DecodeDrawReply refuses that
    // pair.
    if (!drawn) {
        const std::string reason = AsUtf8(error, kMaxReasonBytes);
        Append(out, reason.data(), reason.size());
    }
    return out;
}

Decoded<DrawReplyMessage> DecodeDrawReply(Bytes frame, std::size_t descriptors)
{
    using D = Decoded<DrawReplyMessage>;
    if (descriptors != 0)
        return D::Refused("unexpected descriptor");
    Reader reader(frame);
    DrawReply head;
    if (!reader.Take(head))
        return D::Refused("truncated");
    if (head.drawn > 1)
        return D::Refused("bad flag");
    if (head.reserved != 0)
        return D::Refused("reserved field set");
    std::string_view reason;
    reader.TakeText(reader.Left(), reason);
    // The reverse is allowed: a failed drawing may come without a reason.
    if (head.drawn != 0 && !reason.empty())
        return D::Refused("a reason with a drawing");
    if (const char* why = CheckReason(reason))
        return D::Refused(why);
    return D{DrawReplyMessage{head.drawn != 0, std::string(reason)}};
}

namespace {

// DecodeSpawnRequest refuses any word but these two, so a new kind of request needs a change there
// as well.
constexpr std::uint32_t kSpawnRequest = 1;
constexpr std::uint32_t kSpawnWithoutFonts = 3;
constexpr std::int32_t kHello = 0;

// A message of one fixed word and exactly the descriptors given.
template <typename T>
const char* CheckWord(Bytes frame, std::size_t descriptors, std::size_t wanted, T& word)
{
    if (frame.size() < sizeof word)
        return "truncated";
    if (frame.size() > sizeof word)
        return "bytes past the message";
    if (descriptors < wanted)
        return "missing descriptor";
    if (descriptors > wanted)
        return "unexpected descriptor";
    // Written only once every check has passed; on refusal the caller's word keeps its value.
    std::memcpy(&word, frame.data(), sizeof word);
    return nullptr;
}

} // namespace

std::vector<std::uint8_t> EncodeSpawnRequest(bool withoutFonts)
{
    return Encode(withoutFonts ? kSpawnWithoutFonts : kSpawnRequest);
}

Decoded<bool> DecodeSpawnRequest(Bytes frame, std::size_t descriptors)
{
    std::uint32_t word = 0;
    if (const char* why = CheckWord(frame, descriptors, 1, word))
        return Decoded<bool>::Refused(why);
    // The bool says which kind of worker is asked for, not whether decoding worked: a plain
    // request is a valid message holding false, so test the Decoded itself first.
    if (word == kSpawnRequest || word == kSpawnWithoutFonts)
        return Decoded<bool>{word == kSpawnWithoutFonts};
    return Decoded<bool>::Refused("unknown request");
}

std::vector<std::uint8_t> EncodeSpawnReply(const SpawnReply& reply) { return Encode(reply); }

Decoded<SpawnReply> DecodeSpawnReply(Bytes frame, std::size_t descriptors)
{
    using D = Decoded<SpawnReply>;
    Reader reader(frame);
    SpawnReply reply;
    if (!reader.Take(reply))
        return D::Refused("truncated");
    if (reader.Left() != 0)
        return D::Refused("bytes past the message");
    // Must come before the descriptor count, which would take a negative pid for the reply without
    // a worker.
    if (reply.pid < 0)
        return D::Refused("bad process id");
    const std::size_t wanted = reply.pid > 0 ? 2 : 0;
    if (descriptors < wanted)
        return D::Refused("missing descriptor");
    if (descriptors > wanted)
        return D::Refused("unexpected descriptor");
    // Exactly one of pid and error is set: pid 0 with error 11 passes, while pid 0 with error 0,
    // or pid 70 with error 11, is refused. The last test catches a negative error beside pid 0.
    if ((reply.pid > 0) != (reply.error == 0) || reply.error < 0)
        return D::Refused("bad error number");
    return D{reply};
}

std::vector<std::uint8_t> EncodeHello() { return Encode(kHello); }

Decoded<bool> DecodeHello(Bytes frame, std::size_t descriptors)
{
    std::int32_t word = -1;
    if (const char* why = CheckWord(frame, descriptors, 1, word))
        return Decoded<bool>::Refused(why);
    // An accepted greeting always holds true; any other word is a refusal, never false.
    return word == kHello ? Decoded<bool>{true} : Decoded<bool>::Refused("unknown greeting");
}

std::vector<std::uint8_t> EncodeAssignment(std::int32_t pid) { return Encode(pid); }

Decoded<std::int32_t> DecodeAssignment(Bytes frame, std::size_t descriptors)
{
    std::int32_t pid = 0;
    if (const char* why = CheckWord(frame, descriptors, 1, pid))
        return Decoded<std::int32_t>::Refused(why);
    return pid > 0 ? Decoded<std::int32_t>{pid} : Decoded<std::int32_t>::Refused("bad process id");
}

std::vector<std::uint8_t> EncodeFontRequest(std::uint32_t file) { return Encode(file); }

Decoded<std::uint32_t> DecodeFontRequest(Bytes frame, std::size_t descriptors)
{
    std::uint32_t file = 0;
    if (const char* why = CheckWord(frame, descriptors, 0, file))
        return Decoded<std::uint32_t>::Refused(why);
    // Any number passes; it is not compared with the list of fonts here.
    return Decoded<std::uint32_t>{file};
}

std::vector<std::uint8_t> EncodeFontReply(std::uint64_t size) { return Encode(size); }

Decoded<std::uint64_t> DecodeFontReply(Bytes frame, std::size_t descriptors)
{
    // Read ahead of the checks because the size decides how many descriptors to expect: one for a
    // file, none for 0. In a frame of the wrong length it stays 0, and CheckWord reports the
    // length before it looks at descriptors.
    std::uint64_t size = 0;
    if (frame.size() == sizeof size)
        std::memcpy(&size, frame.data(), sizeof size);
    if (const char* why = CheckWord(frame, descriptors, size > 0 ? 1 : 0, size))
        return Decoded<std::uint64_t>::Refused(why);
    return Decoded<std::uint64_t>{size};
}

// ESRCH means the process has ended and EPERM that it may not be signalled; either way the
// descriptor is a process's. errno is read only after the call has failed.
bool IsProcessDescriptor(int fd)
{
    // Signal 0 only asks; a descriptor that is not a process's fails with EBADF.
    return syscall(SYS_pidfd_send_signal, fd, 0, nullptr, 0) == 0 || errno == ESRCH || errno == EPERM;
}

bool IsPipeReadEnd(int fd)
{
    struct stat status{};
    // Fails with -1, which has to be ruled out before masking. The mask leaves out flags such as
    // O_NONBLOCK, so only the access mode decides, and a writing or read-write end is refused.
    const int flags = ::fcntl(fd, F_GETFL);
    return ::fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode) && flags >= 0 && (flags & O_ACCMODE) == O_RDONLY;
}

} // namespace platform::svg::ipc
