// The programs' shared command-line reading, value checks, background colours and printing of
// names, without the module.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "CssColor.h"

namespace {

using namespace glyphora::host;

const std::vector<cli::OptionInfo> kTable = {
    {"width", 'w', "W", ""},   {"height", 'h', "H", ""},     {"quiet", 'q', nullptr, ""},
    {"help", '?', nullptr, ""}, {"background", 'b', "C", ""}, {"background-color", 0, "C", ""},
    {"output", 'o', "OUT", ""},     {"version", 'v', nullptr, "", 'V'},
};

// "name=value" for each option, in order, then "| operand" for each operand.
std::string Flatten(const cli::ParsedArguments& parsed)
{
    std::string text;
    for (const cli::ParsedOption& o : parsed.options)
        text += std::string(o.option->longName) + (o.option->valueName ? "=" + o.value : "") + " ";
    for (const std::string& operand : parsed.operands)
        text += "| " + operand + " ";
    return text;
}

TEST(CommandLine, EverySpellingOfAnOptionReadsAlike)
{
    struct Case
    {
        std::vector<std::string> args;
        std::string expected;
    };
    const Case cases[] = {
        {{"--width=100"}, "width=100 "},
        {{"--width", "100"}, "width=100 "},
        {{"-w100"}, "width=100 "},
        {{"-w", "100"}, "width=100 "},
        {{"--wid=100"}, "width=100 "}, // a unique prefix
        {{"-qw100"}, "quiet width=100 "},
        {{"-q", "-w", "100"}, "quiet width=100 "},
        {{"-q?"}, "quiet help "},
        {{"-?"}, "help "},
        {{"-V"}, "version "},
        {{"-qVv"}, "quiet version version "},
        {{"--background=red"}, "background=red "}, // an exact name is no prefix of a longer one
        {{"--background-color", "red"}, "background-color=red "},
        // A value that looks like an option is still the value.
        {{"-w", "-5"}, "width=-5 "},
        {{"-o", "-"}, "output=- "},
        {{"--output="}, "output= "},
        // Operands keep their order among the options; - is one; -- ends the options.
        {{"a.svg", "-w", "1", "b.svg"}, "width=1 | a.svg | b.svg "},
        {{"-", "-q"}, "quiet | - "},
        {{"-q", "--", "-w", "--help"}, "quiet | -w | --help "},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const std::string& a : c.args)
            label += a + " ";
        SCOPED_TRACE(label);
        EXPECT_EQ(Flatten(cli::Parse(kTable, c.args)), c.expected);
        // The same with POSIXLY_CORRECT, which would stop glibc's default scan at the first operand.
        setenv("POSIXLY_CORRECT", "1", 1);
        EXPECT_EQ(Flatten(cli::Parse(kTable, c.args)), c.expected);
        unsetenv("POSIXLY_CORRECT");
    }
}

TEST(CommandLine, AScanThatStopsAtTheFirstOperandLeavesTheRestToTheCommand)
{
    const cli::ParsedArguments parsed =
        cli::Parse(kTable, {"-q", "--output", "m", "decode", "-w", "5", "--frob", "--", "x"}, true);
    EXPECT_EQ(Flatten(parsed), "quiet output=m | decode | -w | 5 | --frob | -- | x ");
}

TEST(CommandLine, MistakesAreUsageErrorsThatSayWhat)
{
    struct Case
    {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--frob"}, "unknown option --frob"},
        {{"--frob=1"}, "unknown option --frob"},
        {{"-x"}, "unknown option -x"},
        {{"-qx"}, "unknown option -x"},
        {{"-w"}, "-w needs a value (W)"},
        {{"a.svg", "--width"}, "--width needs a value (W)"},
        {{"--quiet=yes"}, "--quiet takes no value"},
        {{"--b=red"}, "ambiguous option --b (--background, --background-color)"},
        {{"--\x1b[2J"}, "unknown option --\\x1b[2J"}, // the name escaped, as any name printed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        try {
            cli::Parse(kTable, c.args);
            ADD_FAILURE() << "no usage error";
        } catch (const cli::UsageError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

// Sizes and zooms a picture cannot be drawn at are refused when read, never clamped into another
// shape later: infinite and non-finite values, zero and negatives, and past the module's 16384
// pixels a side.
TEST(CommandLine, NumbersOutsideTheirRangeAreRefused)
{
    struct Case
    {
        const char* text;
        std::optional<double> zoom;          // nullopt: refused
        std::optional<std::int32_t> width;   // as a whole number from 1 to 16384
    };
    const Case cases[] = {
        {"1", 1.0, 1},
        {"0.5", 0.5, std::nullopt},
        {"1e-3", 1e-3, std::nullopt},
        {"16384", 16384.0, 16384},
        {"16385", std::nullopt, std::nullopt},
        {"1e9", std::nullopt, std::nullopt},
        {"1e300", std::nullopt, std::nullopt},
        {"1e999", std::nullopt, std::nullopt}, // out of a double's range
        {"inf", std::nullopt, std::nullopt},
        {"-inf", std::nullopt, std::nullopt},
        {"infinity", std::nullopt, std::nullopt},
        {"nan", std::nullopt, std::nullopt},
        {"0", std::nullopt, std::nullopt},
        {"-0", std::nullopt, std::nullopt},
        {"-1", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"2x", std::nullopt, std::nullopt},
        {" 2", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {"99999999999", std::nullopt, std::nullopt}, // past 32 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.zoom) {
            EXPECT_EQ(cli::PositiveNumber(c.text, 16384, "-z"), *c.zoom);
        } else {
            EXPECT_THROW(cli::PositiveNumber(c.text, 16384, "-z"), cli::UsageError);
        }
        if (c.width) {
            EXPECT_EQ(cli::WholeNumber(c.text, 1, 16384, "-w"), *c.width);
        } else {
            EXPECT_THROW(cli::WholeNumber(c.text, 1, 16384, "-w"), cli::UsageError);
        }
    }
    const cli::Box box = cli::BoxSize("640X480", 16384, "--size");
    EXPECT_EQ(box.width, 640);
    EXPECT_EQ(box.height, 480);
    for (const char* bad : {"640", "640x", "x480", "0x480", "640x16385", "640x480x2", "infxinf"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(cli::BoxSize(bad, 16384, "--size"), cli::UsageError);
    }
}

TEST(CssColor, EveryFormABrowserTakes)
{
    struct Case
    {
        const char* text;
        Rgba8 color;
    };
    const Case cases[] = {
        // Names: CSS's, not X11's (whose gray is #bebebe), in any case.
        {"gray", {128, 128, 128, 255}},
        {"DarkSlateGrey", {47, 79, 79, 255}},
        {"rebeccapurple", {102, 51, 153, 255}},
        {"aliceblue", {240, 248, 255, 255}},
        {"yellowgreen", {154, 205, 50, 255}},
        {"transparent", {0, 0, 0, 0}},
        {"  white\t", {255, 255, 255, 255}},
        // Hexadecimal, with and without alpha.
        {"#f80", {255, 136, 0, 255}},
        {"#F808", {255, 136, 0, 136}},
        {"#12ab9f", {18, 171, 159, 255}},
        {"#12ab9f80", {18, 171, 159, 128}},
        {"12ab9f", {18, 171, 159, 255}}, // as earlier versions took it
        // rgb(): numbers or percentages, commas or spaces, alpha as a number or a percentage.
        {"rgb(255, 0, 128)", {255, 0, 128, 255}},
        {"rgba(255,0,128,0.5)", {255, 0, 128, 128}},
        {"rgb(100%, 0%, 50%)", {255, 0, 128, 255}},
        {"rgb(255 0 128 / 25%)", {255, 0, 128, 64}},
        {"rgba(255 0 128)", {255, 0, 128, 255}},
        {"rgb(50% 127.5 none/.5)", {128, 128, 0, 128}}, // the space form mixes, and has none
        {"rgb(300, -20, 1e2)", {255, 0, 100, 255}},     // clamped
        {"RGB( 0 , 0 , 255 , 2 )", {0, 0, 255, 255}},
        // hsl(): hue in degrees or any angle unit.
        {"hsl(120, 100%, 50%)", {0, 255, 0, 255}},
        {"hsla(240, 100%, 50%, 0.5)", {0, 0, 255, 128}},
        {"hsl(0.5turn 100% 25%)", {0, 128, 128, 255}},
        {"hsl(3.14159265rad 100 25 / 1)", {0, 128, 127, 255}}, // a hair under 180 degrees
        {"hsl(200grad 100% 25%)", {0, 128, 128, 255}},
        {"hsl(-120deg 100% 50%)", {0, 0, 255, 255}},
        {"hsl(30 50% 60%)", {204, 153, 102, 255}},
        // hwb()
        {"hwb(0 0% 0%)", {255, 0, 0, 255}},
        {"hwb(120 20% 20%)", {51, 204, 51, 255}},
        {"hwb(0 60% 60%)", {128, 128, 128, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<Rgba8> got = ParseCssColor(c.text);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->r, c.color.r);
        EXPECT_EQ(got->g, c.color.g);
        EXPECT_EQ(got->b, c.color.b);
        EXPECT_EQ(got->a, c.color.a);
    }
}

TEST(CssColor, WhatABrowserRefusesIsRefused)
{
    for (const char* text :
         {"", "#", "#12", "#12345", "#1234567", "#ggg", "grey50", "notacolour", "rgb(1, 2)", "rgb(1, 2, 3, 4, 5)",
          "rgb(1 2 3 4)", "rgb(1, 2 3)", "rgb(1 2 / 3 / 4)", "rgb(1, 2, 3 / 1)", "rgb(50%, 0, 0)", "rgb(none, 0, 0)",
          "rgb(1 2 3", "rgb 1 2 3)", "rgb(1deg 2 3)", "rgb(1px 2 3)", "rgb(. 2 3)", "rgb(1e 2 3)", "rgb(+-1 2 3)",
          "hsl(120, 100, 50)", "hsl(10% 50% 50%)", "hwb(0, 0%, 0%)", "lab(50% 40 59)", "oklch(0.7 0.1 120)",
          "color(srgb 1 0 0)", "rgb(calc(1) 2 3)", "currentcolor"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ParseCssColor(text).has_value());
    }
}

TEST(Printable, NamesCannotReachTheTerminalRaw)
{
    struct Case
    {
        std::string raw;
        std::string shown;
    };
    const Case cases[] = {
        {"plain/name.svg", "plain/name.svg"},
        {"caf\xc3\xa9 \xe2\x9c\x93.svg", "caf\xc3\xa9 \xe2\x9c\x93.svg"}, // UTF-8 as it is
        {"a\x1b[31mred", "a\\x1b[31mred"},
        {"line\nbreak\ttab\rcr", "line\\nbreak\\ttab\\rcr"},
        {"back\\slash", "back\\\\slash"},
        {"del\x7f", "del\\x7f"},
        {"bad\xff\xfe", "bad\\xff\\xfe"},
        {"cut\xc3", "cut\\xc3"},
        {"over\xc0\xaf", "over\\xc0\\xaf"},      // an overlong '/'
        {"surrogate\xed\xa0\x80", "surrogate\\xed\\xa0\\x80"},
        {"csi\xc2\x9b", "csi\\u{009B}"},         // C1 control
        {"txt.\xe2\x80\xaegvs", "txt.\\u{202E}gvs"}, // right-to-left override
        {std::string("nul\0x", 5), "nul\\x00x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(cli::Printable(c.raw), c.shown);
    }
}

} // namespace
