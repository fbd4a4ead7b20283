// Finds a context topic in a compiled help file and unpacks the file's pages so that a browser
// can show the topic with its pictures, style sheets and links to the other pages.
#include <chm_lib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "backends/Help.h"

namespace {

// More than any help file needs; a damaged or hostile file cannot fill the disk.
constexpr std::uint64_t kMaxObjectSize = 64u << 20;
// Compared with the sum of the lengths that the extracted objects declare: four objects of 64 MiB
// just fit, one byte more fails.
constexpr std::uint64_t kMaxTotalSize = 256u << 20;

// Owns the open handle and closes it on destruction; copying is deleted because two owners would
// close the same handle twice.
class Archive
{
public:
    explicit Archive(chmFile* file) : m_file(file) {}
    ~Archive() { chm_close(m_file); }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    chmFile* Get() const { return m_file; }

    // The length is checked before the buffer is allocated. An object that is missing, too long or
    // cut short gives nullopt; an empty one gives an empty vector.
    std::optional<std::vector<unsigned char>> Read(const std::string& path) const
    {
        chmUnitInfo unit{};
        if (chm_resolve_object(m_file, path.c_str(), &unit) != CHM_RESOLVE_SUCCESS || unit.length > kMaxObjectSize)
            return std::nullopt;
        return Read(unit);
    }

    // Allocates whatever length the unit declares, so callers compare it with kMaxObjectSize
    // first.
    std::optional<std::vector<unsigned char>> Read(chmUnitInfo& unit) const
    {
        std::vector<unsigned char> bytes(static_cast<std::size_t>(unit.length));
        if (!bytes.empty()) {
            const LONGINT64 got = chm_retrieve_object(m_file, &unit, bytes.data(), 0, static_cast<LONGINT64>(bytes.size()));
            if (got != static_cast<LONGINT64>(bytes.size()))
                return std::nullopt;
        }
        return bytes;
    }

    bool Has(const std::string& path) const
    {
        chmUnitInfo unit{};
        return chm_resolve_object(m_file, path.c_str(), &unit) == CHM_RESOLVE_SUCCESS;
    }

private:
    chmFile* m_file;
};

// Little-endian: bytes 10 02 00 00 (hex) read as 0x210. The caller must make sure that four bytes
// exist at this position. Each byte is widened before its shift so that a high top byte does not
// land in a signed int's sign bit.
std::uint32_t ReadU32(const std::vector<unsigned char>& bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// The context map is /#IVB: its byte length, then (context id, offset in /#STRINGS) pairs; the
// string is the topic's file name.
std::optional<std::string> TopicName(const Archive& archive, std::uint32_t context)
{
    const auto map = archive.Read("/#IVB");
    const auto strings = archive.Read("/#STRINGS");
    if (!map || !strings || map->size() < 4)
        return std::nullopt;
    // The stored length is trusted only up to the bytes really present: a 20-byte map that claims
    // 100 still ends at 20, which leaves entries at 4 and 12.
    const std::size_t end = std::min<std::size_t>(map->size(), 4 + std::size_t{ReadU32(*map, 0)});
    for (std::size_t at = 4; at + 8 <= end; at += 8) {
        if (ReadU32(*map, at) != context)
            continue;
        const std::size_t offset = ReadU32(*map, at + 4);
        // An offset at or past the end of the strings has no first character to read.
        if (offset >= strings->size())
            return std::nullopt;
        const auto first = strings->begin() + static_cast<std::ptrdiff_t>(offset);
        auto last = first;
        // Stops at the end of the table too, so a last string without its terminator is still
        // usable.
        while (last != strings->end() && *last != 0)
            ++last;
        return std::string(first, last);
    }
    return std::nullopt;
}

// The archive object a map entry names. Help compilers write the name relative to the project
// ("using.htm") or, some of them, as the full path the page had when it was compiled: the object
// is the longest trailing part of the name that the archive holds.
std::optional<std::string> TopicObject(const Archive& archive, std::string name)
{
    // Drops a fragment such as "#part"; without a '#', find gives npos and the whole name stays.
    name = name.substr(0, name.find('#'));
    for (char& c : name)
        if (c == '\\')
            c = '/';
    std::size_t start = 0;
    // Tries the longest candidate first, then drops one leading folder per round:
    // "C:/work/using.htm" is looked up as "/C:/work/using.htm", "/work/using.htm" and
    // "/using.htm". Runs of slashes count as one.
    while (start < name.size()) {
        while (start < name.size() && name[start] == '/')
            ++start;
        if (start >= name.size())
            break;
        // Appended rather than "/" + substr: g++ 12 at -O3 takes the insert that concatenation
        // makes for an overlapping copy (a false -Wrestrict).
        std::string candidate(1, '/');
        candidate.append(name, start, std::string::npos);
        if (archive.Has(candidate))
            return candidate;
        start = name.find('/', start);
        if (start == std::string::npos)
            break;
    }
    return std::nullopt;
}

// Only plain pages, below the archive's top: never "..", never the archive's own records.
bool SafeObjectPath(const std::string& path)
{
    if (path.size() < 2 || path[0] != '/' || path[1] == '#' || path[1] == '$' || path.back() == '/')
        return false;
    std::size_t start = 1;
    // Checks each part between slashes: "/a/../b" fails at its second part, "/a//b" at its empty
    // one.
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        const std::string part = path.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = slash + 1;
    }
    return true;
}

// Creates each parent folder in turn: for "/img/icons/a.png" these are "/img" and "/img/icons"
// below folder. The last part is left to WriteFile.
bool MakeFolders(const std::string& folder, const std::string& relative)
{
    std::size_t slash = relative.find('/', 1);
    while (slash != std::string::npos) {
        const std::string path = folder + relative.substr(0, slash);
        // An existing folder is normal, since many pages share one.
        if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        // lstat does not follow links, so a link or plain file already holding the name is
        // refused.
        struct stat info{};
        if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            return false;
        slash = relative.find('/', slash + 1);
    }
    return true;
}

// O_EXCL makes an existing file an error, so nothing is overwritten and a path that occurs twice
// fails.
bool WriteFile(const std::string& path, const std::vector<unsigned char>& bytes)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    // write may take only part of the data or be interrupted by a signal; the loop resumes after
    // the bytes already written.
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return close(fd) == 0;
}

// State handed through chm_enumerate's untyped context pointer to ExtractOne, which reports
// failure in failed.
struct Extraction
{
    const Archive* archive;
    std::string folder;
    std::uint64_t total = 0;
    bool failed = false;
};

int ExtractOne(chmFile*, chmUnitInfo* unit, void* context)
{
    auto& job = *static_cast<Extraction*>(context);
    const std::string path = unit->path;
    // An unsuitable path is skipped and the enumeration goes on; only size, read and write
    // problems stop it.
    if (!SafeObjectPath(path))
        return CHM_ENUMERATOR_CONTINUE;
    job.total += unit->length;
    if (unit->length > kMaxObjectSize || job.total > kMaxTotalSize) {
        job.failed = true;
        return CHM_ENUMERATOR_FAILURE;
    }
    const auto bytes = job.archive->Read(*unit);
    if (!bytes || !MakeFolders(job.folder, path) || !WriteFile(job.folder + path, *bytes)) {
        job.failed = true;
        return CHM_ENUMERATOR_FAILURE;
    }
    return CHM_ENUMERATOR_CONTINUE;
}

int ExtractTopic(const char* chmPath, std::uint32_t context, const char* parentFolder, char* page,
                 std::size_t pageSize)
{
    struct stat info{};
    if (chmPath == nullptr || stat(chmPath, &info) != 0)
        return GLYPHORA_HELP_FILE_MISSING;
    if (!S_ISREG(info.st_mode))
        return GLYPHORA_HELP_NOT_READABLE;
    chmFile* file = chm_open(chmPath);
    if (file == nullptr)
        return GLYPHORA_HELP_NOT_READABLE;
    const Archive archive(file);
    const auto name = TopicName(archive, context);
    const auto object = name ? TopicObject(archive, *name) : std::nullopt;
    // The topic must pass the same path test as the extracted objects, or its page would not be
    // among them. This comes before the folder is made, so an unknown topic leaves nothing on
    // disk.
    if (!object || !SafeObjectPath(*object))
        return GLYPHORA_HELP_NO_TOPIC;

    std::string folder = std::string(parentFolder) + "/glyphora-help-XXXXXX";
    // mkdtemp replaces the X's in place, so folder holds the real name before it is copied into
    // job.
    if (mkdtemp(folder.data()) == nullptr)
        return GLYPHORA_HELP_EXTRACT_FAILED;
    Extraction job{&archive, folder};
    chm_enumerate(file, CHM_ENUMERATE_NORMAL | CHM_ENUMERATE_FILES, ExtractOne, &job);
    const std::string result = folder + *object;
    // The page must exist on disk, and its path with the terminating zero must fit the caller's
    // buffer.
    if (job.failed || access(result.c_str(), R_OK) != 0 || result.size() + 1 > pageSize)
        return GLYPHORA_HELP_EXTRACT_FAILED;
    std::memcpy(page, result.c_str(), result.size() + 1);
    return GLYPHORA_HELP_OK;
}

// Turns any exception, such as a failed allocation, into a status code so that none leaves through
// the function table.
int32_t GuardedExtractTopic(const char* chmPath, std::uint32_t context, const char* parentFolder, char* page,
                            std::size_t pageSize)
{
    try {
        return ExtractTopic(chmPath, context, parentFolder, page, pageSize);
    } catch (...) {
        return GLYPHORA_HELP_EXTRACT_FAILED;
    }
}

constexpr GlyphoraHelpBackend kBackend = {sizeof(GlyphoraHelpBackend), GLYPHORA_HELP_VERSION, GuardedExtractTopic};

} // namespace

// C linkage gives the symbol an unmangled name to look up; default visibility exports it even when
// the build hides symbols. The table is static, so the caller must not free it.
extern "C" __attribute__((visibility("default"))) const GlyphoraHelpBackend* glyphora_help_backend()
{
    return &kBackend;
}
