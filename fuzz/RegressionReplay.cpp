// Every input kept in fuzz/regressions/ and every seed goes through the fuzzer's own sequence, one
// test per file, so an input that once broke the module keeps being tried in the ordinary builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "DriveExports.h"

namespace {

namespace fs = std::filesystem;

struct Input
{
    std::string name; // the test's name: folder and file, letters, digits and underscores only
    fs::path path;
};

void PrintTo(const Input& input, std::ostream* out) { *out << input.path.string(); }

std::vector<fs::path> FilesIn(const fs::path& folder)
{
    std::vector<fs::path> files;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        const std::string file = entry.path().filename().string();
        // Notes about the folder are not inputs.
        if (entry.is_regular_file() && file.front() != '.' && file.rfind("README", 0) != 0)
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<Input> Inputs()
{
    std::vector<Input> inputs;
    std::set<std::string> names;
    for (const auto& [tag, folder] : {std::pair{"regression", GLYPHORA_FUZZ_REGRESSIONS},
                                      std::pair{"seed", GLYPHORA_FUZZ_SEEDS}}) {
        for (const fs::path& path : FilesIn(folder)) {
            std::string name = std::string(tag) + "_" + path.filename().string();
            for (char& c : name)
                if (!std::isalnum(static_cast<unsigned char>(c)))
                    c = '_';
            while (!names.insert(name).second)
                name += "_";
            inputs.push_back({name, path});
        }
    }
    return inputs;
}

std::string Contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Replay : public ::testing::TestWithParam<Input>
{
};

TEST_P(Replay, KeepsEveryPromise)
{
    std::string error;
    const TestModule* module = ResidentModule(error);
    ASSERT_NE(nullptr, module) << error;
    const std::string bytes = Contents(GetParam().path);
    EXPECT_EQ("", DriveExports(*module, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
        << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(Inputs, Replay, ::testing::ValuesIn(Inputs()),
                         [](const ::testing::TestParamInfo<Input>& input) { return input.param.name; });

// The seed script ran and wrote its whole set; otherwise the replay above would try little.
TEST(Seeds, WereWritten)
{
    EXPECT_GE(FilesIn(GLYPHORA_FUZZ_SEEDS).size(), 40u) << GLYPHORA_FUZZ_SEEDS;
}

} // namespace
