/*
 * Checks how command-line words become either a CommandLine to act on or a ParserExit holding a
 * text, a status and the stream it belongs to. Most tests walk a table of cases, parse each case's
 * words and compare the outcome with what the row expects. The tests share no state, and a row
 * needs nothing from the rows before it. The last test calls render_help directly, since the table
 * of help cases takes its expected pages from that same function.
 */
#include "cli/args.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace yolt {
namespace {

// Starts from a default CommandLine, so a case names just the fields that differ. The comparison
// then also catches a word that ends up in a field the case doesn't mention.
CommandLine expect(const std::function<void(CommandLine&)>& fill) {
    CommandLine line;
    fill(line);
    return line;
}

struct GoodCase {
    // The words after the program's name, which is not among them: a lone "1+2" is already the
    // expression.
    std::vector<std::string> words;
    CommandLine expected;
};

TEST(CommandLineParser, ParsesIntoTheCommandLine) {
    // A leading dash alone doesn't make an option: "-1", "-x", "-" and even "-value" are
    // expressions, while "-vd=4" is `-v` with its value attached. A change to how short options
    // are matched must keep these apart.
    const GoodCase cases[] = {
        {{}, CommandLine{}},
        {{"1+2"}, expect([](CommandLine& l) { l.expression = "1+2"; })},
        {{"-1"}, expect([](CommandLine& l) { l.expression = "-1"; })},
        {{"-x"}, expect([](CommandLine& l) { l.expression = "-x"; })},
        {{"-"}, expect([](CommandLine& l) { l.expression = "-"; })},
        {{"-value"}, expect([](CommandLine& l) { l.expression = "-value"; })},
        {{"-v", "a=1", "--var", "b=2", "--var=c=3"}, expect([](CommandLine& l) { l.vars = {"a=1", "b=2", "c=3"}; })},
        {{"x", "-vd=4"}, expect([](CommandLine& l) {
             // Options are still read after the expression.
             l.expression = "x";
             l.vars = {"d=4"};
         })},
        {{"--bare", "--no-prelude", "--prelude", "p.yolt", "--holidays=h.toml", "--debug", "--trace", "x"},
         expect([](CommandLine& l) {
             // The flags take no value, whereas `--prelude` takes the next word and `--holidays`
             // the part after "=". That leaves "x" as the one free word, which becomes the
             // expression.
             l.bare = l.no_prelude = l.debug = l.trace = true;
             l.prelude = "p.yolt";
             l.holidays = "h.toml";
             l.expression = "x";
         })},
        {{"--seed", "18446744073709551615"}, expect([](CommandLine& l) { l.seed = 18446744073709551615ull; })},
        {{"--seed", "+0"}, expect([](CommandLine& l) { l.seed = 0; })},
        {{"--lsp", "--seed", "5", "--prelude", "p.yolt"}, expect([](CommandLine& l) {
             l.lsp = true;
             l.seed = 5;
             l.prelude = "p.yolt";
         })},
        {{"--", "main.yolt", "a", "-b", "--c"}, expect([](CommandLine& l) { l.script_args = {"main.yolt", "a", "-b", "--c"}; })},
        {{"1+2", "--", "a"}, expect([](CommandLine& l) {
             // Words before `--` are parsed and words after it are passed through, so "a" becomes
             // a script argument. With nothing before the separator, as in the row above, no
             // expression is set even though "main.yolt" follows. In the next row the second `--`
             // is itself an argument, because the first one has already ended the parsing.
             l.expression = "1+2";
             l.script_args = {"a"};
         })},
        {{"--", "--"}, expect([](CommandLine& l) { l.script_args = {"--"}; })},
        {{"--trace", "run", "main.yolt"}, expect([](CommandLine& l) {
             // A global option gives the same result before the command as after it, which the
             // next row shows.
             l.command = Subcommand::Run;
             l.trace = true;
             l.file = "main.yolt";
         })},
        {{"run", "main.yolt", "--trace"}, expect([](CommandLine& l) {
             l.command = Subcommand::Run;
             l.trace = true;
             l.file = "main.yolt";
         })},
        {{"run", "main.yolt", "--", "a", "b"}, expect([](CommandLine& l) {
             l.command = Subcommand::Run;
             // The file comes before the separator; what follows goes to the script and isn't read
             // as further files.
             l.file = "main.yolt";
             l.script_args = {"a", "b"};
         })},
        {{"schema", "sales.csv"}, expect([](CommandLine& l) {
             l.command = Subcommand::Schema;
             l.file = "sales.csv";
         })},
        {{"test"}, expect([](CommandLine& l) { l.command = Subcommand::Test; })},
        {{"test", "a", "--filter", "tax", "b", "--doc"}, expect([](CommandLine& l) {
             // "tax" belongs to `--filter`, so the paths around it are "a" and "b", in the order
             // given.
             l.command = Subcommand::Test;
             l.paths = std::vector<std::string>{"a", "b"};
             l.filter = "tax";
             l.doc = true;
         })},
        {{"--seed", "1", "test"}, expect([](CommandLine& l) {
             // "1" is used up as the seed, so "test" is still the first free word and is taken as
             // the command.
             l.command = Subcommand::Test;
             l.seed = 1;
         })},
        {{"doc"}, expect([](CommandLine& l) { l.command = Subcommand::Doc; })},
        {{"doc", "--excel"}, expect([](CommandLine& l) {
             l.command = Subcommand::Doc;
             // `--excel` may stand without a value, at the end of the words or before another
             // option. In the next row `--out` is therefore read as an option and not as the name.
             l.excel = "";
         })},
        {{"doc", "--excel", "--out", "docs"}, expect([](CommandLine& l) {
             l.command = Subcommand::Doc;
             l.excel = "";
             l.out = "docs";
         })},
        {{"doc", "--excel", "VLOOKUP"}, expect([](CommandLine& l) {
             l.command = Subcommand::Doc;
             // A plain word right after `--excel` is its value, not a path.
             l.excel = "VLOOKUP";
         })},
        {{"doc", "--excel=SUM", "lib"}, expect([](CommandLine& l) {
             l.command = Subcommand::Doc;
             l.excel = "SUM";
             // Here "=" has already supplied the value, so the following word is a path.
             l.paths = std::vector<std::string>{"lib"};
         })},
        {{"fmt", "--check", "src"}, expect([](CommandLine& l) {
             l.command = Subcommand::Fmt;
             l.check = true;
             l.paths = std::vector<std::string>{"src"};
         })},
        {{"fmt", "--", "-odd.yolt"}, expect([](CommandLine& l) {
             l.command = Subcommand::Fmt;
             // For this command the words after `--` are paths, not script arguments, which is how
             // a file name with a leading dash can be given.
             l.paths = std::vector<std::string>{"-odd.yolt"};
         })},
        {{"bench"}, expect([](CommandLine& l) { l.command = Subcommand::Bench; })},
        {{"bench", "--rows", "+7", "--json"}, expect([](CommandLine& l) {
             l.command = Subcommand::Bench;
             // A leading plus sign is accepted, though "+" alone is an error in the table further
             // down.
             l.rows = 7;
             l.json = true;
         })},
        {{"bench", "--rows=0"}, expect([](CommandLine& l) {
             l.command = Subcommand::Bench;
             l.rows = 0;
         })},
        {{"bench", "--var", "x=1"}, expect([](CommandLine& l) {
             l.command = Subcommand::Bench;
             l.vars = {"x=1"};
         })},
        {{"-v", "a=1", "migrate", "a.yolt", "b.yolt", "--write", "-v", "b=2"}, expect([](CommandLine& l) {
             l.command = Subcommand::Migrate;
             l.files = {"a.yolt", "b.yolt"};
             l.write = true;
             // Values given before and after the command gather in one list, in order. A repeated
             // `--prelude` behaves differently: in the next row the last one wins.
             l.vars = {"a=1", "b=2"};
         })},
        {{"--prelude", "a.yolt", "--prelude", "b.yolt"}, expect([](CommandLine& l) { l.prelude = "b.yolt"; })},
        {{"é=1"}, expect([](CommandLine& l) { l.expression = "é=1"; })},
    };
    for (const GoodCase& test_case : cases) {
        // The brackets show in a failure message where one word ends and the next begins.
        std::string joined;
        for (const std::string& word : test_case.words) joined += "[" + word + "]";
        ParseOutcome outcome = parse_command_line(test_case.words);
        // The streamed text is evaluated just when the assertion fails. On a good case
        // std::get<ParserExit> would throw, because the outcome then holds a CommandLine.
        ASSERT_TRUE(std::holds_alternative<CommandLine>(outcome))
            << joined << "\n" << std::get<ParserExit>(outcome).text;
        EXPECT_TRUE(std::get<CommandLine>(outcome) == test_case.expected) << joined;
    }
}

struct ErrorCase {
    std::vector<std::string> words;
    std::string first_line;
    std::string usage;  // the command's usage line
};

// The second line is indented by seven spaces, the length of "Usage: ", so that both forms line
// up.
constexpr const char* kTopUsage = "Usage: yolt [OPTIONS] [EXPRESSION] [-- <ARGS>...]\n       yolt [OPTIONS] <COMMAND>";

// The usage shown depends on whether a command was reached before the error. "--rows 5 bench"
// fails at `--rows` and gets the top usage, while "bench --rows -5" gets the one for bench.
TEST(CommandLineParser, ReportsUsageErrorsWithStatusTwo) {
    // The seed limit is tested from both sides: 18446744073709551615, the largest 64-bit unsigned
    // number, parses above, and one more is too large here. "-1" after `--seed` is taken as a
    // value and refused for its sign, whereas "--bare" after `--prelude` counts as no value at
    // all.
    const ErrorCase cases[] = {
        {{"--frobnicate"}, "error: unexpected argument '--frobnicate' found", kTopUsage},
        {{"--frobnicate=1"}, "error: unexpected argument '--frobnicate' found", kTopUsage},
        {{"1", "2"}, "error: unexpected argument '2' found", kTopUsage},
        {{"1", "-2"}, "error: unexpected argument '-2' found", kTopUsage},
        {{"1+2", "run"}, "error: unexpected argument 'run' found", kTopUsage},
        {{"--rows", "5", "bench"}, "error: unexpected argument '--rows' found", kTopUsage},
        {{"--bare=yes"}, "error: unexpected value 'yes' for '--bare' found; no more were expected", kTopUsage},
        {{"--prelude"}, "error: a value is required for '--prelude <FILE>' but none was supplied", kTopUsage},
        {{"--prelude", "--bare"}, "error: a value is required for '--prelude <FILE>' but none was supplied", kTopUsage},
        {{"-v"}, "error: a value is required for '--var <NAME=EXPR>' but none was supplied", kTopUsage},
        {{"--seed", "-1"}, "error: invalid value '-1' for '--seed <N>': invalid digit found in string", kTopUsage},
        {{"--seed", "18446744073709551616"},
         "error: invalid value '18446744073709551616' for '--seed <N>': number too large to fit in target type",
         kTopUsage},
        {{"--seed", "0x10"}, "error: invalid value '0x10' for '--seed <N>': invalid digit found in string", kTopUsage},
        {{"--seed="}, "error: invalid value '' for '--seed <N>': cannot parse integer from empty string", kTopUsage},
        {{"bench", "--rows", "-5"}, "error: invalid value '-5' for '--rows <N>': invalid digit found in string",
         "Usage: yolt bench [OPTIONS]"},
        {{"bench", "--rows", "1e3"}, "error: invalid value '1e3' for '--rows <N>': invalid digit found in string",
         "Usage: yolt bench [OPTIONS]"},
        {{"bench", "--rows", "+"}, "error: invalid value '+' for '--rows <N>': invalid digit found in string",
         "Usage: yolt bench [OPTIONS]"},
        {{"bench", "--version"}, "error: unexpected argument '--version' found", "Usage: yolt bench [OPTIONS]"},
        {{"bench", "-V"}, "error: unexpected argument '-V' found", "Usage: yolt bench [OPTIONS]"},
        {{"bench", "extra"}, "error: unexpected argument 'extra' found", "Usage: yolt bench [OPTIONS]"},
        {{"bench", "--", "extra"}, "error: unexpected argument 'extra' found", "Usage: yolt bench [OPTIONS]"},
        {{"run", "main.yolt", "--lsp"}, "error: unexpected argument '--lsp' found",
         "Usage: yolt run [OPTIONS] <FILE> [-- <ARGS>...]"},
        {{"run"}, "error: the following required arguments were not provided:",
         "Usage: yolt run [OPTIONS] <FILE> [-- <ARGS>...]"},
        {{"run", "main.yolt", "a"}, "error: unexpected argument 'a' found",
         "Usage: yolt run [OPTIONS] <FILE> [-- <ARGS>...]"},
        {{"schema"}, "error: the following required arguments were not provided:", "Usage: yolt schema [OPTIONS] <FILE>"},
        {{"migrate"}, "error: the following required arguments were not provided:",
         "Usage: yolt migrate [OPTIONS] <FILE>..."},
        {{"migrate", "--write"}, "error: the following required arguments were not provided:",
         "Usage: yolt migrate [OPTIONS] <FILE>..."},
        {{"test", "--filter"}, "error: a value is required for '--filter <TEXT>' but none was supplied",
         "Usage: yolt test [OPTIONS] [PATH]..."},
        {{"fmt", "--doc"}, "error: unexpected argument '--doc' found", "Usage: yolt fmt [OPTIONS] [PATH]..."},
        {{"\xff"}, "error: invalid UTF-8 was detected in one or more arguments", kTopUsage},
        {{"--prelude", "p\xc3"}, "error: invalid UTF-8 was detected in one or more arguments", kTopUsage},
        {{"--", "ok", "\xed\xa0\x80"}, "error: invalid UTF-8 was detected in one or more arguments", kTopUsage},
        {{"test", "\xc0\xaf"}, "error: invalid UTF-8 was detected in one or more arguments",
         "Usage: yolt test [OPTIONS] [PATH]..."},
        {{"help", "nope"}, "error: unrecognized subcommand 'nope'", kTopUsage},
    };
    // The invalid UTF-8 rows cover a stray byte, a sequence cut short, an encoded surrogate and an
    // overlong form. One of them stands after `--`, so passed-through words are checked too.
    for (const ErrorCase& test_case : cases) {
        std::string joined;
        for (const std::string& word : test_case.words) joined += "[" + word + "]";
        ParseOutcome outcome = parse_command_line(test_case.words);
        ASSERT_TRUE(std::holds_alternative<ParserExit>(outcome)) << joined;
        const ParserExit& exit = std::get<ParserExit>(outcome);
        EXPECT_EQ(exit.status, 2) << joined;
        EXPECT_TRUE(exit.to_stderr) << joined;
        // Just the first line is compared here; a missing argument is named on a later line, which
        // the next test covers.
        EXPECT_EQ(exit.text.substr(0, exit.text.find('\n')), test_case.first_line) << joined;
        // The blank lines on both sides make the usage match as a whole block, so a longer usage
        // that merely begins the same way fails.
        EXPECT_NE(exit.text.find("\n\n" + test_case.usage + "\n\nFor more information, try '--help'.\n"),
                  std::string::npos)
            << joined << "\n" << exit.text;
    }
}

TEST(CommandLineParser, MissingRequiredArgumentIsNamed) {
    // The first line of this error is the same for run, schema and migrate, so the whole text is
    // compared to pin the line that names the argument.
    std::vector<std::string> words = {"migrate"};
    ParseOutcome outcome = parse_command_line(words);
    const ParserExit& exit = std::get<ParserExit>(outcome);
    EXPECT_EQ(exit.text,
              "error: the following required arguments were not provided:\n  <FILE>...\n\n"
              "Usage: yolt migrate [OPTIONS] <FILE>...\n\nFor more information, try '--help'.\n");
}

struct ExitCase {
    std::vector<std::string> words;
    std::string text;
};

TEST(CommandLineParser, HelpAndVersionGoToStandardOutputWithStatusZero) {
    // `--help` and the word "help" give the long page, `-h` the short one. The row with
    // `--frobnicate` after `-V` shows that the version answer comes before an unknown option
    // further on is reported.
    const ExitCase cases[] = {
        {{"--version"}, "yolt 0.3.4\n"},
        {{"-V"}, "yolt 0.3.4\n"},
        {{"--bare", "-V", "--frobnicate"}, "yolt 0.3.4\n"},
        {{"--help"}, render_help(Subcommand::None, true)},
        {{"-h"}, render_help(Subcommand::None, false)},
        {{"help"}, render_help(Subcommand::None, true)},
        {{"run", "--help"}, render_help(Subcommand::Run, true)},
        {{"run", "-h"}, render_help(Subcommand::Run, false)},
        {{"help", "migrate"}, render_help(Subcommand::Migrate, true)},
        {{"--trace", "bench", "--help"}, render_help(Subcommand::Bench, true)},
    };
    for (const ExitCase& test_case : cases) {
        ParseOutcome outcome = parse_command_line(test_case.words);
        // A case needs at least one word, since the first one labels a failure.
        ASSERT_TRUE(std::holds_alternative<ParserExit>(outcome)) << test_case.words.front();
        const ParserExit& exit = std::get<ParserExit>(outcome);
        EXPECT_EQ(exit.status, 0);
        EXPECT_FALSE(exit.to_stderr);
        EXPECT_EQ(exit.text, test_case.text);
    }
}

TEST(CommandLineParser, ShortAndLongHelpDifferByTheLongAbout) {
    std::string short_help = render_help(Subcommand::Migrate, false);
    std::string long_help = render_help(Subcommand::Migrate, true);
    // The blank line in the expected start pins where the description ends, so extra sentences in
    // the short page would fail.
    EXPECT_TRUE(short_help.starts_with("Rewrite deprecated syntax in .yolt files\n\n"));
    EXPECT_TRUE(long_help.starts_with("Rewrite deprecated syntax: comparison `=` becomes `==` and `<>` becomes `!=`. "
                                      "Prints what would change; pass --write to change the files.\n\n"));
    // Without a long about, both pages are the same.
    EXPECT_EQ(render_help(Subcommand::Bench, false), render_help(Subcommand::Bench, true));
    // The default row count is part of the help text, so changing it means changing this line.
    EXPECT_NE(render_help(Subcommand::Bench, true).find("[default: 100000]"), std::string::npos);
    // The square brackets mark the value as optional, in line with the cases above that give
    // `--excel` alone.
    EXPECT_NE(render_help(Subcommand::Doc, true).find("--excel [<NAME>]"), std::string::npos);
    // Global options show in every subcommand's help; --lsp and --version only at the top.
    std::string run_help = render_help(Subcommand::Run, true);
    EXPECT_NE(run_help.find("--holidays <FILE>"), std::string::npos);
    EXPECT_EQ(run_help.find("--lsp"), std::string::npos);
    EXPECT_EQ(run_help.find("--version"), std::string::npos);
}

}  // namespace
}  // namespace yolt
