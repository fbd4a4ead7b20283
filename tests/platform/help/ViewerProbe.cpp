// Writes the arguments it was started with, one per line, to a file beside itself named after it
// with ".out" (written whole, then renamed into place, so a reader never sees half of it).
#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    const std::string out = std::string(argv[0]) + ".out";
    const std::string partial = out + ".partial";
    std::FILE* file = std::fopen(partial.c_str(), "w");
    if (file == nullptr)
        return 1;
    for (int i = 1; i < argc; ++i)
        std::fprintf(file, "%s\n", argv[i]);
    if (std::fclose(file) != 0)
        return 1;
    return std::rename(partial.c_str(), out.c_str()) == 0 ? 0 : 1;
}
