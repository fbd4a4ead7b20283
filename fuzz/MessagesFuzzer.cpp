// The client's decoders of what the engine's processes send, in this process where the
// sanitizers see them: the bytes a worker that a document has taken over could write. The first
// byte picks the decoder and how many descriptors came with the frame; the rest is the frame.
// Whatever a decoder accepts must keep the promises the client relies on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "ipc/Messages.h"

namespace {

using namespace platform::svg;

void Check(bool promise)
{
    if (!promise)
        std::abort();
}

void LoadReply(ipc::Bytes frame, std::size_t descriptors)
{
    const auto decoded = ipc::DecodeLoadReply(frame, descriptors);
    Check(decoded || decoded.refusal != nullptr);
    if (!decoded)
        return;
    const ipc::LoadReplyMessage& reply = *decoded.message;
    Check(descriptors == 0);
    Check(reply.loaded || (reply.attributes.empty() && !reply.bandsExact));
    Check(reply.attributes.size() <= ipc::kMaxAttributes);
    Check(reply.error.size() <= ipc::kMaxReasonBytes && ipc::IsUtf8(reply.error));
    std::set<std::string> names;
    for (const Attribute& attribute : reply.attributes) {
        Check(!attribute.name.empty() && ipc::IsUtf8(attribute.name) && ipc::IsUtf8(attribute.value));
        Check(names.insert(attribute.name).second);
    }
    // What the worker's encoder makes of it decodes to the same.
    LoadResult result;
    result.id = reply.loaded ? 1 : 0;
    result.rootAttributes = reply.attributes;
    result.error = reply.error;
    const auto again = ipc::DecodeLoadReply(ipc::EncodeLoadReply(result, reply.bandsExact ? &reply.profile : nullptr), 0);
    Check(again && again->loaded == reply.loaded && again->bandsExact == reply.bandsExact &&
          again->error == reply.error &&
          again->attributes.size() == reply.attributes.size());
    for (std::size_t i = 0; i < reply.attributes.size(); ++i)
        Check(again->attributes[i].name == reply.attributes[i].name &&
              again->attributes[i].value == reply.attributes[i].value);
}

void DrawReply(ipc::Bytes frame, std::size_t descriptors)
{
    const auto decoded = ipc::DecodeDrawReply(frame, descriptors);
    Check(decoded || decoded.refusal != nullptr);
    if (!decoded)
        return;
    Check(descriptors == 0);
    Check(!decoded->drawn || decoded->error.empty());
    Check(decoded->error.size() <= ipc::kMaxReasonBytes && ipc::IsUtf8(decoded->error));
}

void SpawnReply(ipc::Bytes frame, std::size_t descriptors)
{
    const auto decoded = ipc::DecodeSpawnReply(frame, descriptors);
    Check(decoded || decoded.refusal != nullptr);
    if (!decoded)
        return;
    Check(decoded->pid >= 0);
    Check(decoded->pid > 0 ? descriptors == 2 && decoded->error == 0 : descriptors == 0 && decoded->error > 0);
}

void Hello(ipc::Bytes frame, std::size_t descriptors)
{
    const auto decoded = ipc::DecodeHello(frame, descriptors);
    Check(decoded || decoded.refusal != nullptr);
    Check(!decoded || (descriptors == 1 && frame.size() == 4));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const ipc::Bytes frame(data + 1, size - 1);
    const std::size_t descriptors = (data[0] >> 2) & 3;
    switch (data[0] & 3) {
    case 0:
        LoadReply(frame, descriptors);
        break;
    case 1:
        DrawReply(frame, descriptors);
        break;
    case 2:
        SpawnReply(frame, descriptors);
        break;
    default:
        Hello(frame, descriptors);
        break;
    }
    return 0;
}
