// Writes the arguments it was started with, one per line, to a file beside itself named after it
// with ".out" (written whole, then renamed into place, so a reader never sees half of it). The
// page it was given (its first argument) is copied beside it as ".page", and the names of the
// files in the page's folder go to ".files": the folder is removed once the viewer has ended.
#include <dirent.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

bool WriteWhole(const std::string& path, const std::string& text)
{
    const std::string partial = path + ".partial";
    std::FILE* file = std::fopen(partial.c_str(), "w");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written && std::rename(partial.c_str(), path.c_str()) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string out = std::string(argv[0]) + ".out";
    if (argc > 1) {
        const std::string page = argv[1];
        std::ifstream in(page, std::ios::binary);
        const std::string text(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
        if (!WriteWhole(out + ".page", text))
            return 1;
        std::string names;
        if (DIR* folder = opendir(page.substr(0, page.rfind('/')).c_str())) {
            while (const dirent* entry = readdir(folder))
                names += std::string(entry->d_name) + "\n";
            closedir(folder);
        }
        if (!WriteWhole(out + ".files", names))
            return 1;
    }
    std::string arguments;
    for (int i = 1; i < argc; ++i)
        arguments += std::string(argv[i]) + "\n";
    return WriteWhole(out, arguments) ? 0 : 1;
}
