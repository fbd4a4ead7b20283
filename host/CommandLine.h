// The command line of glyphora-host's commands and of glyphora-thumbnailer, read one way: GNU
// getopt_long under a table of options, so every program takes the spellings users bring from
// rsvg-convert and resvg (--opt=value, --opt value, -w100, -w 100, bundled short flags, -- ending
// the options), and the checks of the values that every program shares. Also how the programs
// print names that came from outside (file names, arguments).
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace glyphora::host::cli {

constexpr int kExitUsage = 2;

// A mistake on the command line: the program prints it with its usage and exits 2.
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

struct OptionInfo
{
    const char* longName;  // without the leading "--"
    char shortName;        // 0: none
    const char* valueName; // nullptr: a flag, which takes no value
    const char* help;      // one line for --help
    char alias = 0;        // a second short name, as other programs spell it (-V beside -v)
};

struct ParsedOption
{
    const OptionInfo* option = nullptr;
    std::string value;   // empty for a flag
    std::string spelled; // as the user wrote it ("-w", "--width"), for messages
};

struct ParsedArguments
{
    std::vector<ParsedOption> options; // in the order given
    std::vector<std::string> operands; // every argument that is not an option, in order
};

// Reads args (without the program's name). Operands and options may be mixed, and "--" makes
// every later argument an operand, unless stopAtOperand: then the first operand and all after it
// are operands (a command and its own arguments). "-" is an operand (standard input or output).
// Throws UsageError for an unknown or ambiguous option, a missing value, or a value given to a
// flag. getopt_long keeps its state in globals: one thread at a time.
ParsedArguments Parse(const std::vector<OptionInfo>& table, const std::vector<std::string>& args,
                      bool stopAtOperand = false);

// The options' lines for --help, aligned: "  -w, --width W        W pixels wide, ...".
std::string HelpText(const std::vector<OptionInfo>& table);

// A whole number from min to max; option names it in the message.
std::int32_t WholeNumber(std::string_view text, std::int32_t min, std::int32_t max, std::string_view option);
// A finite number greater than zero and at most max.
double PositiveNumber(std::string_view text, double max, std::string_view option);
struct Box
{
    std::int32_t width = 0;
    std::int32_t height = 0;
};
// "WxH" (or "WXH"), each side from 1 to max.
Box BoxSize(std::string_view text, std::int32_t max, std::string_view option);

// text as it may go to a terminal or a log: printable characters (valid UTF-8) as they are,
// a backslash doubled, tab, newline and carriage return as \t, \n and \r, other control bytes
// and bytes that are not UTF-8 as \xNN, and the invisible characters that reorder or hide text
// (C1 controls, bidirectional overrides, line separators) as \u{NNNN}. The result has no control
// character, so a name cannot move the cursor, clear the screen or forge a line.
std::string Printable(std::string_view text);

// "PROGRAM VERSION" with the build's version.
std::string VersionLine(std::string_view program);

} // namespace glyphora::host::cli
