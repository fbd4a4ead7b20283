/*
 * Turns a program's arguments into options and operands, checks option values and escapes text for
 * display. Parse builds getopt_long's two option descriptions from the caller's table, then maps
 * each result back to the table row it came from. Values stay text at that stage; a caller hands
 * them on to WholeNumber, PositiveNumber or BoxSize together with the spelling to blame. Mistakes
 * leave as UsageError, and the user's own text is quoted in them through Printable. The scan runs
 * on getopt's globals, which Parse resets before it starts.
 */
#include "CommandLine.h"

#include <getopt.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#ifndef GLYPHORA_VERSION_TEXT
#error "GLYPHORA_VERSION_TEXT is set by the build from the project's version"
#endif

namespace glyphora::host::cli {

namespace {

// getopt_long's value for the long option at index i of the table: above every char.
constexpr int kLongBase = 0x1000;

// As written: the long name, or the short name c.
std::string Spelling(const OptionInfo& option, bool asLong, int c)
{
    return asLong ? "--" + std::string(option.longName) : std::string{'-', static_cast<char>(c)};
}

// Zero means "no such name" in the table, so both comparisons rule it out first. The first
// matching row wins, and the pointer is into the caller's table.
const OptionInfo* ByShortName(const std::vector<OptionInfo>& table, int c)
{
    for (const OptionInfo& option : table)
        if ((option.shortName != 0 && option.shortName == c) || (option.alias != 0 && option.alias == c))
            return &option;
    return nullptr;
}

// An unknown or ambiguous long option as written (the value after '=' left out).
std::string UnknownLong(const std::vector<OptionInfo>& table, std::string_view written)
{
    // The caller has checked for the leading "--". For "--wid=5" the '=' is at 5, so 3 characters
    // are taken: "wid".
    const std::string_view name = written.substr(2, written.find('=') == std::string_view::npos
                                                        ? std::string_view::npos
                                                        : written.find('=') - 2);
    std::string matches;
    int count = 0;
    // getopt_long accepts any unique prefix of a long name, so the candidates are the rows that
    // start with what was typed; two or more make it ambiguous.
    for (const OptionInfo& option : table)
        if (std::string_view(option.longName).substr(0, name.size()) == name) {
            matches += (count++ ? ", --" : "--") + std::string(option.longName);
        }
    if (count > 1)
        return "ambiguous option --" + Printable(name) + " (" + matches + ")";
    return "unknown option --" + Printable(name);
}

// Appends one code point as \u{NNNN}.
void AppendCodePoint(std::string& out, std::uint32_t cp)
{
    char text[16];
    std::snprintf(text, sizeof text, "\\u{%04X}", static_cast<unsigned>(cp));
    out += text;
}

// Characters that are valid but rearrange, hide or break the text around them.
bool Invisible(std::uint32_t cp)
{
    return (cp >= 0x80 && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
           (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF;
}

// The length of the valid UTF-8 sequence at text[i] and its code point; 0 when it is not one
// (overlong forms, surrogates and values past U+10FFFF are not).
std::size_t Utf8At(std::string_view text, std::size_t i, std::uint32_t& cp)
{
    // Plain char may be signed; without the cast, bytes from 0x80 up would compare as negative.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    std::uint32_t min = 0;
    // Each branch keeps the lead byte's payload bits and the smallest code point that needs this
    // length. E2 82 AC starts with 2, becomes 0x82, then 0x20AC.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1Fu, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0Fu, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07u, min = 0x10000;
    } else {
        return 0;
    }
    // Must come before the loop, which would otherwise read past the end of a sequence cut short.
    if (i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3Fu);
    }
    // The lead byte alone does not settle validity: E0 80 80 decodes to 0, below 0x800, and F4 90
    // 80 80 to 0x110000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

// The returned options point into table, so it must outlive the result; values and operands are
// copies.
ParsedArguments Parse(const std::vector<OptionInfo>& table, const std::vector<std::string>& args, bool stopAtOperand)
{
    // '+' stops at the first operand; '-' hands operands back in order, as option 1 (and, being
    // first, keeps POSIXLY_CORRECT from changing either). ':' tells a missing value from an
    // unknown option.
    std::string shorts = stopAtOperand ? "+:" : "-:";
    std::vector<::option> longs; // getopt_long's table
    for (std::size_t i = 0; i < table.size(); ++i) {
        const OptionInfo& entry = table[i];
        // The row's index travels in the option's value: row 3 comes back as 0x1003, and
        // subtracting kLongBase finds it again.
        longs.push_back({entry.longName, entry.valueName ? required_argument : no_argument, nullptr,
                         kLongBase + static_cast<int>(i)});
        for (const char name : {entry.shortName, entry.alias})
            if (name != 0) {
                shorts.push_back(name);
                if (entry.valueName)
                    shorts.push_back(':');
            }
    }
    // getopt_long finds the end of the table by this all-zero entry.
    longs.push_back({nullptr, 0, nullptr, 0});

    std::vector<std::string> storage;
    // getopt_long starts reading at the second argument, so a program name has to fill the first
    // place. The pointers are taken only once storage is complete, as growing it could move the
    // strings.
    storage.reserve(args.size() + 1);
    storage.emplace_back("glyphora");
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(storage.size());

    ParsedArguments parsed;
    optind = 0; // a fresh scan (glibc: also re-reads the ordering from the option string)
    opterr = 0; // the messages are ours
    for (;;) {
        // The error branches read 0 as "no option identified", so a value left by an earlier scan
        // must not survive.
        optopt = 0;
        const int c = getopt_long(argc, argv.data(), shorts.c_str(), longs.data(), nullptr);
        if (c == -1)
            break;
        // The argument just read; for a short option inside a bundle, the bundle.
        const char* last = argv[static_cast<std::size_t>(optind - 1)];
        const std::string_view written = last ? last : "";
        if (c == 1) {
            parsed.operands.emplace_back(optarg);
        } else if (c == ':') {
            // For a missing value optopt holds the option's own value, long or short. Only rows
            // with a valueName can get here, so the message can print it.
            const bool isLong = optopt >= kLongBase;
            const OptionInfo* option = isLong ? &table[static_cast<std::size_t>(optopt - kLongBase)] : ByShortName(table, optopt);
            throw UsageError(Spelling(*option, isLong, optopt) + " needs a value (" + option->valueName + ")");
        } else if (c == '?' && optopt == 0 && ByShortName(table, '?') && written.substr(0, 2) != "--") {
            // "-?" itself: getopt_long gives it the value it gives errors, and leaves optopt alone.
            parsed.options.push_back({ByShortName(table, '?'), "", "-?"});
        } else if (c == '?') {
            // A known long option reported as an error is a flag written with a value, such as
            // --help=1.
            if (optopt >= kLongBase)
                throw UsageError("--" + std::string(table[static_cast<std::size_t>(optopt - kLongBase)].longName) +
                                 " takes no value");
            // optopt is a single byte, so the first byte of a multi-byte character prints as \xNN.
            if (optopt != 0)
                throw UsageError("unknown option -" + Printable(std::string(1, static_cast<char>(optopt))));
            throw UsageError(written.substr(0, 2) == "--" ? UnknownLong(table, written)
                                                          : "unknown option " + Printable(written));
        } else {
            const bool isLong = c >= kLongBase;
            const OptionInfo* option = isLong ? &table[static_cast<std::size_t>(c - kLongBase)] : ByShortName(table, c);
            parsed.options.push_back({option, optarg ? optarg : "", Spelling(*option, isLong, c)});
        }
    }
    // What remains is everything after "--", or, with stopAtOperand, the first operand and all
    // that follows.
    for (int i = optind; i < argc; ++i)
        parsed.operands.emplace_back(argv[static_cast<std::size_t>(i)]);
    return parsed;
}

std::string HelpText(const std::vector<OptionInfo>& table)
{
    constexpr std::size_t kColumn = 32;
    std::string text;
    for (const OptionInfo& option : table) {
        // Six blanks stand in for "  -w, " so that long names line up.
        std::string left = option.shortName ? std::string("  -") + option.shortName + ", " : std::string("      ");
        if (option.alias)
            left += std::string("-") + option.alias + ", ";
        left += "--";
        left += option.longName;
        if (option.valueName)
            left += std::string(" ") + option.valueName;
        // "  -w, --width W" is 15 characters and gets 17 blanks. From 31 characters on, the help
        // moves to its own line, so at least two blanks always separate the columns.
        left += left.size() + 1 < kColumn ? std::string(kColumn - left.size(), ' ') : "\n" + std::string(kColumn, ' ');
        text += left + option.help + "\n";
    }
    return text;
}

std::int32_t WholeNumber(std::string_view text, std::int32_t min, std::int32_t max, std::string_view option)
{
    // Parsed in 64 bits so that 3000000000 is compared with max instead of failing to fit. The end
    // check refuses "12px".
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value < min || value > max)
        throw UsageError(std::string(option) + " needs a whole number from " + std::to_string(min) + " to " +
                         std::to_string(max) + ", not '" + Printable(text) + "'");
    return static_cast<std::int32_t>(value);
}

double PositiveNumber(std::string_view text, double max, std::string_view option)
{
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars takes "inf", "nan" and "1e999" (out of range) too: none of them is a size.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || !std::isfinite(value) ||
        !(value > 0) || value > max) {
        char limit[32];
        std::snprintf(limit, sizeof limit, "%g", max);
        throw UsageError(std::string(option) + " needs a number greater than 0 and at most " + limit + ", not '" +
                         Printable(text) + "'");
    }
    return value;
}

Box BoxSize(std::string_view text, std::int32_t max, std::string_view option)
{
    // Only the first x splits: "1x2x3" leaves "2x3" as the height, which WholeNumber refuses, as
    // it does an empty side.
    const std::size_t x = text.find_first_of("xX");
    if (x == std::string_view::npos)
        throw UsageError(std::string(option) + " needs WIDTHxHEIGHT, e.g. 256x256, not '" + Printable(text) + "'");
    return {WholeNumber(text.substr(0, x), 1, max, option), WholeNumber(text.substr(x + 1), 1, max, option)};
}

std::string Printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            // Doubling keeps a typed backslash and n distinct from an escaped newline.
            if (byte == '\\')
                out += '\\';
            out += static_cast<char>(byte);
            ++i;
            continue;
        }
        std::uint32_t cp = 0;
        const std::size_t length = byte >= 0x80 ? Utf8At(text, i, cp) : 0;
        if (length != 0 && !Invisible(cp)) {
            out.append(text.substr(i, length));
        } else if (length != 0) {
            AppendCodePoint(out, cp);
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        }
        // After an invalid byte only that byte is skipped, so E2 followed by "A" prints as \xe2A.
        i += length != 0 ? length : 1;
    }
    return out;
}

std::string VersionLine(std::string_view program)
{
    return std::string(program) + " " + GLYPHORA_VERSION_TEXT;
}

} // namespace glyphora::host::cli
