// Every message between the engine's client, the workers' parent and a worker, encoded and
// decoded side by side. A decoder reads bytes and descriptors the other process chose, and for
// the client's decoders that process may be a worker a document has taken over: each checks the
// whole frame (sizes, counts, lengths, text, which descriptors ride along) before anything in it
// is used, and refuses it with a reason otherwise.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Engine.h"
#include "ipc/Protocol.h"

namespace platform::svg::ipc {

using Bytes = std::span<const std::uint8_t>;

// A decoder's answer: the message, or why the frame was refused.
template <typename T>
struct Decoded
{
    std::optional<T> message;
    const char* refusal = nullptr;

    explicit operator bool() const { return message.has_value(); }
    const T* operator->() const { return &*message; }
    static Decoded Refused(const char* why) { return Decoded{std::nullopt, why}; }
};

// The longest reason a worker reports; longer ones are cut (at a character) when encoded.
inline constexpr std::size_t kMaxReasonBytes = 1024;
// The most root attributes a load reply carries.
inline constexpr std::uint32_t kMaxAttributes = 4096;

// Whether the text is well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF).
bool IsUtf8(std::string_view text);

// Client to worker: a load (the head; the document follows it in the same frame) or a draw
// (with the target's memory riding along).
// forBands: the page may be drawn in bands (the reply then says whether that is exact, and what
// drawing it costs where, unless exactOnly: a band worker's, whose profile nobody reads).
std::vector<std::uint8_t> EncodeLoadRequestHead(bool forBands = false, bool exactOnly = false);
std::vector<std::uint8_t> EncodeDrawRequest(const DrawRequest& request);
struct Request
{
    Op op = Op::Load;
    Bytes document;         // Load: the document's bytes, inside the frame
    bool forBands = false;  // Load
    bool exactOnly = false; // Load, with forBands: no profile
    DrawRequest draw;       // Draw
};
Decoded<Request> DecodeRequest(Bytes frame, std::size_t descriptors);

// Worker to client.
// profile: given when the page may be drawn in bands (kBandsExact).
std::vector<std::uint8_t> EncodeLoadReply(const LoadResult& result, const BandProfile* profile = nullptr);
struct LoadReplyMessage
{
    bool loaded = false;
    bool bandsExact = false; // drawn in bands of rows by several workers, the page is the same
    BandProfile profile;     // when bandsExact
    std::vector<Attribute> attributes;
    std::string error;
};
Decoded<LoadReplyMessage> DecodeLoadReply(Bytes frame, std::size_t descriptors);

std::vector<std::uint8_t> EncodeDrawReply(bool drawn, std::string_view error);
struct DrawReplyMessage
{
    bool drawn = false;
    std::string error;
};
Decoded<DrawReplyMessage> DecodeDrawReply(Bytes frame, std::size_t descriptors);

// Client to the workers' parent: a worker, please; the worker's end of its socket rides along.
// withoutFonts: its document draws no text, so a worker that has no fonts will do (the value
// decoded).
std::vector<std::uint8_t> EncodeSpawnRequest(bool withoutFonts = false);
Decoded<bool> DecodeSpawnRequest(Bytes frame, std::size_t descriptors);

// The workers' parent to the client: a worker (its pid in the parent's namespace, with a process
// descriptor of it and the reading end of its standard error riding along, in that order), or
// none and why (an error number, nothing riding along).
std::vector<std::uint8_t> EncodeSpawnReply(const SpawnReply& reply);
Decoded<SpawnReply> DecodeSpawnReply(Bytes frame, std::size_t descriptors);

// The workers' parent's first frame to the client: a process descriptor of itself rides along.
std::vector<std::uint8_t> EncodeHello();
Decoded<bool> DecodeHello(Bytes frame, std::size_t descriptors);

// The workers' parent to a spare worker: its pid, with the document's socket riding along.
std::vector<std::uint8_t> EncodeAssignment(std::int32_t pid);
Decoded<std::int32_t> DecodeAssignment(Bytes frame, std::size_t descriptors);

// A worker's request for a font file (its number in the parent's list) and the parent's answer:
// the file's size with a read-only descriptor of it, or 0 and none when it is refused.
std::vector<std::uint8_t> EncodeFontRequest(std::uint32_t file);
Decoded<std::uint32_t> DecodeFontRequest(Bytes frame, std::size_t descriptors);
std::vector<std::uint8_t> EncodeFontReply(std::uint64_t size);
Decoded<std::uint64_t> DecodeFontReply(Bytes frame, std::size_t descriptors);

// What the descriptors riding on the parent's frames must be, checked by the client on receipt
// (a descriptor of any other kind would be trusted as one of these).
bool IsProcessDescriptor(int fd);
bool IsPipeReadEnd(int fd);

} // namespace platform::svg::ipc
