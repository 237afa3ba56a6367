/*
 * Turns the words of a command line into either a filled CommandLine or a ParserExit that carries
 * text to print, working from one table of commands and arguments. build_cli fills that table
 * once, and the parser, the usage lines and the help pages all read it; a new argument needs an
 * entry there and a line in build_command_line. Parser walks the words from left to right and
 * stores values as strings under the argument's id. The first help request, version request or
 * usage error ends the walk, and required arguments are checked after the last word.
 */
#include "cli/args.hpp"
#include "engine/ground/text_helpers.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

namespace yolt {

namespace {

// Order follows `Subcommand`.
constexpr std::array<std::string_view, kSubcommandCount> kSubcommandNames = {
    "", "run", "schema", "test", "doc", "fmt", "bench", "migrate"};
// Names are looked up by the enum's value, so the array has to run from 0 up to Migrate. This
// checks the length and not the order: swapping two names would still compile and would select the
// wrong command.
static_assert(kSubcommandNames.size() == static_cast<size_t>(Subcommand::Migrate) + 1);

// How many values an argument takes. Whether a positional may be left out is decided by
// `required`, not by this: OneOrMore alone only lets it repeat and adds "..." to its label.
enum class Arity : uint8_t { One, ZeroOrOne, ZeroOrMore, OneOrMore };
// What giving an option again does: Set keeps the last value, Append keeps them all in order, and
// Flag takes no value and just records its presence.
enum class Action : uint8_t { Set, Append, Flag };
// U64 and Usize go through the same check as a 64-bit unsigned number; Text has to be valid UTF-8
// and nothing more.
enum class ValueType : uint8_t { Text, U64, Usize };

// One argument of a command. `position` is 1-based for positionals and 0 for options; an
// option's id is also its long name.
struct ArgSpec {
    // The texts are views and are not copied, so they must outlive the table; build_cli passes
    // string literals.
    std::string_view id;
    // The parser only asks whether this is 0. Positionals are filled in the order they stand in
    // `args`, so that order has to agree with the numbers.
    int position = 0;
    char short_name = 0;
    std::string_view value_name;
    std::string_view help;
    Arity arity = Arity::One;
    Action action = Action::Set;
    ValueType type = ValueType::Text;
    bool required = false;
    // Accepted after a subcommand as well, and stored with the top command's matches wherever it
    // is written.
    bool global = false;
    // Lets a positional take a word that starts with one hyphen, such as "-1", which would
    // otherwise be read as short options.
    bool allow_hyphen = false;
    bool last = false;  // only after "--"
    // Shown in the help as "[default: ...]" and nowhere else: parsing doesn't store it, so an
    // option left out leaves the field of CommandLine at its initial value. Change both together.
    std::string_view default_value;
    std::string_view missing_value;  // for an option given without its (optional) value
};

struct CommandSpec {
    Subcommand command;
    std::string_view about;
    // When empty, --help shows the same `about` text as -h, and the hint pointing from one to the
    // other is left out.
    std::string_view long_about;
    std::vector<ArgSpec> args;
};

constexpr std::string_view kHelpSubcommandAbout = "Print this message or the help of the given subcommand(s)";

ArgSpec flag(std::string_view id, std::string_view help, bool global) {
    ArgSpec spec;
    spec.id = id;
    spec.help = help;
    spec.action = Action::Flag;
    spec.global = global;
    return spec;
}

ArgSpec option(std::string_view id, std::string_view value_name, std::string_view help, bool global) {
    ArgSpec spec;
    spec.id = id;
    spec.value_name = value_name;
    spec.help = help;
    spec.global = global;
    return spec;
}

ArgSpec positional(std::string_view id, int position, std::string_view value_name, std::string_view help, Arity arity,
                   bool required) {
    ArgSpec spec;
    spec.id = id;
    spec.position = position;
    spec.value_name = value_name;
    spec.help = help;
    spec.arity = arity;
    // An argument that may repeat collects its values; the others hold a single one.
    spec.action = arity == Arity::ZeroOrMore || arity == Arity::OneOrMore ? Action::Append : Action::Set;
    spec.required = required;
    return spec;
}

// Shared by the top command and `run`.
ArgSpec script_args_arg() {
    ArgSpec spec = positional("script_args", 2, "ARGS", "Words for the script to read with args(), after --",
                              Arity::ZeroOrMore, false);
    spec.last = true;
    return spec;
}

// Not required: with no path given, build_command_line leaves `paths` untouched.
ArgSpec paths_arg(std::string_view help) { return positional("paths", 1, "PATH", help, Arity::ZeroOrMore, false); }

struct CommandTree {
    CommandSpec top;
    std::vector<CommandSpec> subcommands;  // in `Subcommand` order, from `Run`
};

// Helpers make the common shapes, and rarer properties are set on a local copy before it goes into
// the tree. Options marked global here are offered by every subcommand, so a subcommand's own
// option of the same name would hide the global one.
CommandTree build_cli() {
    CommandTree tree;
    ArgSpec var = option("var", "NAME=EXPR", "Bind a variable before evaluating (repeatable)", true);
    var.short_name = 'v';
    var.action = Action::Append;
    ArgSpec seed = option("seed", "N", "Seed the random module, so a run is repeatable", true);
    seed.type = ValueType::U64;
    ArgSpec expression = positional("expression", 1, "EXPRESSION",
                                    "Expression to evaluate once, or a .yolt file to run (omit to start the REPL)",
                                    Arity::ZeroOrOne, false);
    // An expression may begin with a minus: `yolt "-1+2"` evaluates it instead of failing on an
    // unknown option "-1".
    expression.allow_hyphen = true;
    tree.top = CommandSpec{
        Subcommand::None,
        "Evaluate strongly typed spreadsheet-style expressions",
        "",
        {
            expression,
            script_args_arg(),
            var,
            flag("bare", "Print only the formatted value (no type), for scripting", true),
            option("prelude", "FILE", "Load a .yolt script first (default: ~/.config/yoltrun/prelude.yolt)", true),
            flag("no-prelude", "Skip the auto-loaded prelude", true),
            seed,
            option("holidays", "FILE",
                   "Public-holiday calendar to use (default: holidays.toml in the project folder, else Seychelles)",
                   true),
            flag("debug", "Show the underlying cause of an internal error", true),
            flag("trace", "On an error, list the yolt functions it happened inside", true),
            flag("lsp", "Run as a Language Server (LSP) over stdio, instead of the REPL", false),
        }};

    ArgSpec excel = option("excel", "NAME", "Find the yolt equivalent of an Excel function (no name: print the whole map)",
                           false);
    excel.arity = Arity::ZeroOrOne;
    // `--excel` without a name is stored as an empty text, which keeps it apart from the option
    // not being given at all.
    excel.missing_value = "";
    ArgSpec rows = option("rows", "N", "How many rows the generated moves table has", false);
    rows.type = ValueType::Usize;
    rows.default_value = "100000";

    // spec_of finds an entry by its position, so these must stay in the order of the enum with
    // none left out.
    tree.subcommands = {
        CommandSpec{Subcommand::Run,
                    "Run a .yolt file as a project's entry point",
                    "Run a .yolt file as a project's entry point. `import \"name\"` loads name.yolt from the entry "
                    "file's folder (`import \"lib/tax\"` loads lib/tax.yolt), from the entry file or any module it "
                    "imports.",
                    {positional("file", 1, "FILE", "The entry point, e.g. main.yolt", Arity::One, true),
                     script_args_arg()}},
        CommandSpec{Subcommand::Schema,
                    "Print a CSV file's inferred schema as a type alias",
                    "Infer a CSV file's column types the way `load(\"file.csv\")` does, and print them as a `type` "
                    "alias (with each column's confidence and reason) to paste into a script \xE2\x80\x94 then "
                    "`load(\"file.csv\", Name)` loads it strictly.",
                    {positional("file", 1, "FILE", "The CSV file, e.g. sales.csv", Arity::One, true)}},
        CommandSpec{Subcommand::Test,
                    "Run the test blocks in .yolt files",
                    "Run every `test \"name\" do \xE2\x80\xA6 end` block in the given .yolt files, or in every .yolt "
                    "file under the given folders (default: the current folder). Exits with a failure status if any "
                    "test fails.",
                    {paths_arg("Files or folders to test"),
                     option("filter", "TEXT", "Only run tests whose name contains TEXT", false),
                     flag("doc", "Also run the doctests in doc comments", false)}},
        CommandSpec{Subcommand::Doc,
                    "Render .yolt files' doc comments as Markdown",
                    "Render the `//!` and `///` doc comments of the given .yolt files (or every .yolt file under the "
                    "given folders; default: the current folder) as Markdown \xE2\x80\x94 to stdout, or one NAME.md "
                    "per file with --out.",
                    {paths_arg("Files or folders to document"),
                     option("out", "DIR", "Write NAME.md files into DIR instead of printing", false), excel}},
        CommandSpec{Subcommand::Fmt,
                    "Format .yolt files in the house style",
                    "Format the given .yolt files, or every .yolt file under the given folders (default: the current "
                    "folder), in yolt's one house style. Line breaks, comments and indentation are kept; spacing "
                    "within each line is normalised.",
                    {paths_arg("Files or folders to format"),
                     flag("check", "List files that aren't formatted, and change nothing", false)}},
        CommandSpec{Subcommand::Bench,
                    "Time load, filter, sort, summarize, join and save on a generated dataset",
                    "",
                    {rows, flag("json", "Print the timings as JSON, for CI", false)}},
        CommandSpec{Subcommand::Migrate,
                    "Rewrite deprecated syntax in .yolt files",
                    "Rewrite deprecated syntax: comparison `=` becomes `==` and `<>` becomes `!=`. Prints what would "
                    "change; pass --write to change the files.",
                    {positional("files", 1, "FILE", "The .yolt files to migrate", Arity::OneOrMore, true),
                     flag("write", "Write the changes back instead of only listing them", false)}},
    };
    return tree;
}

// Built on first use and kept until the program ends. Matches hold views of the ids in it and the
// parser holds pointers to its entries, so it must not change after that.
const CommandTree& command_tree() {
    static const CommandTree tree = build_cli();
    return tree;
}

// The top command isn't in the list, which shifts the index by one: Run is 1 and sits at 0,
// Migrate is 7 and sits at 6.
const CommandSpec& spec_of(Subcommand command) {
    const CommandTree& tree = command_tree();
    if (command == Subcommand::None) return tree.top;
    return tree.subcommands[static_cast<size_t>(command) - 1];
}

// ---- Help texts ----

bool is_multiple(const ArgSpec& arg) { return arg.arity == Arity::ZeroOrMore || arg.arity == Arity::OneOrMore; }

// Angle brackets mean required and square ones optional: "<FILE>" for run's file, "[PATH]..." for
// fmt's paths, "<FILE>..." for migrate's files.
std::string positional_label(const ArgSpec& arg) {
    std::string label = arg.required ? "<" + std::string(arg.value_name) + ">" : "[" + std::string(arg.value_name) + "]";
    if (is_multiple(arg)) label += "...";
    return label;
}

std::string option_label(const ArgSpec& arg) {
    // Four spaces stand in for "-v, ", so the long names line up whether or not there is a short
    // one.
    std::string label = arg.short_name ? std::string("-") + arg.short_name + ", " : std::string("    ");
    label += "--";
    label += arg.id;
    if (arg.action != Action::Flag) {
        // An optional value gets its own brackets, as in "--excel [<NAME>]".
        if (arg.arity == Arity::ZeroOrOne)
            label += " [<" + std::string(arg.value_name) + ">]";
        else
            label += " <" + std::string(arg.value_name) + ">";
    }
    return label;
}

// The option as usage errors name it: "--prelude <FILE>".
std::string option_display(const ArgSpec& arg) {
    std::string text = "--" + std::string(arg.id);
    if (arg.action != Action::Flag) text += " <" + std::string(arg.value_name) + ">";
    return text;
}

// Options are summed up as "[OPTIONS]" and positionals are spelled out, so `run` gives "Usage:
// yolt run [OPTIONS] <FILE> [-- <ARGS>...]". The top command gets a second line for its subcommand
// form, indented seven spaces to stand under the first "yolt".
std::string usage_text(Subcommand command) {
    const CommandSpec& spec = spec_of(command);
    std::string line = "yolt";
    if (command != Subcommand::None) {
        line += " ";
        line += subcommand_name(command);
    }
    line += " [OPTIONS]";
    for (const ArgSpec& arg : spec.args) {
        if (arg.position == 0) continue;
        if (arg.last)
            line += " [-- <" + std::string(arg.value_name) + ">...]";
        else
            line += " " + positional_label(arg);
    }
    std::string text = "Usage: " + line;
    if (command == Subcommand::None) text += "\n       yolt [OPTIONS] <COMMAND>";
    return text;
}

struct HelpRow {
    std::string label;
    std::string help;
};

// `width` must be at least the length of the longest label: the padding is computed unsigned, and
// a longer label would wrap it to a huge count. With width 7 for "migrate", "run" is followed by 7
// - 3 + 2 = 6 spaces. A section without rows prints nothing, not even its heading.
void append_rows(std::string& out, std::string_view heading, const std::vector<HelpRow>& rows, size_t width) {
    if (rows.empty()) return;
    out += "\n";
    out += heading;
    out += ":\n";
    for (const HelpRow& row : rows) {
        out += "  ";
        out += row.label;
        out.append(width - row.label.size() + 2, ' ');
        out += row.help;
        out += "\n";
    }
}

// Usage errors: the message, the usage line and a pointer to the help.
ParserExit usage_error(Subcommand command, std::string_view message) {
    std::string text = "error: ";
    text += message;
    text += "\n\n";
    text += usage_text(command);
    text += "\n\nFor more information, try '--help'.\n";
    return ParserExit{2, true, std::move(text)};
}

ParserExit help_exit(Subcommand command, bool long_help) { return ParserExit{0, false, render_help(command, long_help)}; }

std::string help_of_help() {
    return std::string(kHelpSubcommandAbout) + "\n\nUsage: yolt help [COMMAND]...\n\nArguments:\n  [COMMAND]...  " +
           "Print help for the subcommand(s)\n";
}

// ---- Matching ----


constexpr std::string_view kInvalidUtf8 = "invalid UTF-8 was detected in one or more arguments";

// An unsigned whole number: an optional "+" and decimal digits, within the type's range.
std::optional<std::string> check_unsigned(std::string_view text, uint64_t& out) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    // A lone "+" counts as an invalid digit, and only a truly empty text is reported as empty.
    if (digits.empty()) return text.empty() ? "cannot parse integer from empty string" : "invalid digit found in string";
    // Checked before the conversion so that a stray character is reported ahead of the range:
    // twenty nines followed by "x" is an invalid digit, not a number too large. It also turns away
    // "-5" and a second "+".
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return "invalid digit found in string";
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    if (error == std::errc::result_out_of_range) return "number too large to fit in target type";
    if (error != std::errc() || end != digits.data() + digits.size()) return "invalid digit found in string";
    return std::nullopt;
}

// What was given for one argument. `present` is separate from `values` because a flag has no
// values.
struct Match {
    std::string_view id;
    bool present = false;
    std::vector<std::string> values;
};

struct Matches {
    std::vector<Match> entries;
    // Finds the entry or adds an absent one. The reference points into the vector, so it is good
    // only until the next call that adds an entry.
    Match& at(std::string_view id) {
        for (Match& entry : entries)
            if (entry.id == id) return entry;
        entries.push_back(Match{id, false, {}});
        return entries.back();
    }
    // An entry that `at` made but that was never marked present counts as not given.
    const Match* find(std::string_view id) const {
        for (const Match& entry : entries)
            if (entry.id == id && entry.present) return &entry;
        return nullptr;
    }
    bool flag(std::string_view id) const { return find(id) != nullptr; }
    // The last value wins, so `--seed 1 --seed 2` gives 2.
    std::optional<std::string> single(std::string_view id) const {
        const Match* match = find(id);
        if (!match || match->values.empty()) return std::nullopt;
        return match->values.back();
    }
    std::vector<std::string> list(std::string_view id) const {
        const Match* match = find(id);
        return match ? match->values : std::vector<std::string>{};
    }
};

// Handles one command line. Each take_ method consumes the current word, sometimes the one after
// it too, and returns nothing to carry on or a ParserExit to stop. The words are borrowed from the
// caller and have to outlive the parser; the values are copied out of them.
class Parser {
public:
    explicit Parser(std::span<const std::string> words) : m_words(words) {}

    ParseOutcome run() {
        // The index is a member because take_option_value moves it forward when an option's value
        // is the following word.
        for (m_index = 0; m_index < m_words.size(); ++m_index) {
            const std::string& word = m_words[m_index];
            std::optional<ParserExit> exit;
            // This test comes first, so after the first "--" nothing is read as an option or a
            // command. That "--" is dropped and a later one is kept: `yolt run main.yolt -- a --
            // b` hands the script "a", "--" and "b".
            if (m_after_dash_dash)
                exit = take_positional(word);
            else if (word == "--")
                m_after_dash_dash = true;
            else if (word.size() > 2 && word.starts_with("--"))
                exit = take_long(word);
            else if (word.size() > 1 && word[0] == '-' && !(word.size() == 2 && word[1] == '-'))
                exit = take_short_or_hyphen_value(word);
            else
                exit = take_word(word);
            // Stopping at once means the first problem is the one reported, and a --help placed
            // after a bad option is never reached.
            if (exit) return std::move(*exit);
        }
        // Looks in the subcommand's matches only, which fits while no argument of the top command
        // is required. The first missing one is named, so `yolt run` reports "<FILE>".
        for (const ArgSpec& arg : spec_of(m_command).args) {
            if (arg.required && !m_sub.flag(arg.id))
                return usage_error(m_command, "the following required arguments were not provided:\n  " +
                                                  positional_label(arg));
        }
        return build_command_line();
    }

private:
    const CommandSpec& current() const { return spec_of(m_command); }
    // Globals land in the top set on either side of the subcommand, so `yolt --bare run a.yolt`
    // and `yolt run a.yolt --bare` give the same result.
    Matches& matches_for(const ArgSpec& arg) { return arg.global || m_command == Subcommand::None ? m_top : m_sub; }

    // The options visible in the current command: its own, then the top command's globals.
    const ArgSpec* find_option(std::string_view long_name, char short_name) const {
        // A short letter of 0 means the search is by long name. Positionals are ruled out, so
        // `--file` doesn't match run's file argument.
        auto matches = [&](const ArgSpec& arg) {
            return arg.position == 0 && ((short_name && arg.short_name == short_name) || (!short_name && arg.id == long_name));
        };
        for (const ArgSpec& arg : current().args)
            if (matches(arg)) return &arg;
        if (m_command != Subcommand::None)
            for (const ArgSpec& arg : spec_of(Subcommand::None).args)
                if (arg.global && matches(arg)) return &arg;
        return nullptr;
    }

    // The letters h and V are handled by hand and have no entry in the table, so they are listed
    // here. V counts at the top level only.
    bool is_known_short(char letter) const {
        if (letter == 'h') return true;
        if (letter == 'V' && m_command == Subcommand::None) return true;
        return find_option("", letter) != nullptr;
    }

    std::optional<ParserExit> unexpected(std::string_view word) {
        // Tested before the word is quoted, so that bytes which aren't valid text don't end up in
        // the message.
        if (!is_valid_utf8(word)) return usage_error(m_command, kInvalidUtf8);
        return usage_error(m_command, "unexpected argument '" + std::string(word) + "' found");
    }

    std::optional<ParserExit> take_long(const std::string& word) {
        std::string_view body = std::string_view(word).substr(2);
        std::optional<std::string_view> inline_value;
        // Splits at the first "=", so `--var=x=1` gives the option "var" the value "x=1".
        if (size_t equals = body.find('='); equals != std::string_view::npos) {
            inline_value = body.substr(equals + 1);
            body = body.substr(0, equals);
        }
        // With a value attached these two aren't recognised: `--help=x` goes on to the lookup,
        // finds no such option and is reported as unexpected.
        if (!inline_value) {
            if (body == "help") return help_exit(m_command, true);
            if (body == "version" && m_command == Subcommand::None) return ParserExit{0, false, std::string(kVersionText)};
        }
        // Options are looked up by their full name; shortened forms such as `--pre` are not
        // accepted.
        const ArgSpec* arg = find_option(body, 0);
        if (!arg) return unexpected(word.substr(0, 2 + body.size()));
        return take_option_value(*arg, inline_value);
    }

    std::optional<ParserExit> take_short_or_hyphen_value(const std::string& word) {
        // A word like "-1" or "-x" fills a positional that accepts a leading hyphen when it
        // isn't made of known short letters.
        const ArgSpec* next = next_positional();
        if (next && next->allow_hyphen &&
            std::any_of(word.begin() + 1, word.end(), [&](char letter) { return !is_known_short(letter); }))
            return take_positional(word);
        for (size_t offset = 1; offset < word.size(); ++offset) {
            char letter = word[offset];
            if (letter == 'h') return help_exit(m_command, false);
            if (letter == 'V' && m_command == Subcommand::None) return ParserExit{0, false, std::string(kVersionText)};
            const ArgSpec* arg = find_option("", letter);
            if (!arg) return unexpected(std::string("-") + letter);
            if (arg->action == Action::Flag) {
                auto exit = take_option_value(*arg, std::nullopt);
                if (exit) return exit;
                continue;
            }
            // The rest of the word is the value, less one leading "=": after `yolt run`, both
            // `-vx=1` and `-v=x=1` bind "x=1". A bare `-v` has no rest and takes the next word,
            // while `-v=` ends in "=" and passes an empty value.
            std::string_view rest = std::string_view(word).substr(offset + 1);
            if (rest.starts_with('=')) rest.remove_prefix(1);
            return take_option_value(*arg, rest.empty() && offset + 1 == word.size() ? std::nullopt
                                                                                      : std::optional<std::string_view>(rest));
        }
        return std::nullopt;
    }

    // Finds the value, checks it and stores it. A value attached to the option is used as it is;
    // otherwise the next word serves if it doesn't look like an option. Failing that, an option
    // with an optional value gets its missing_value and any other is an error.
    std::optional<ParserExit> take_option_value(const ArgSpec& arg, std::optional<std::string_view> inline_value) {
        Match& match = matches_for(arg).at(arg.id);
        if (arg.action == Action::Flag) {
            if (inline_value)
                return usage_error(m_command, "unexpected value '" + std::string(*inline_value) + "' for '--" +
                                                  std::string(arg.id) + "' found; no more were expected");
            match.present = true;
            return std::nullopt;
        }
        std::string value;
        if (inline_value) {
            value = std::string(*inline_value);
        } else {
            bool has_next = m_index + 1 < m_words.size();
            const std::string* next = has_next ? &m_words[m_index + 1] : nullptr;
            // A number option takes "-5" as its (invalid) value rather than as an option.
            bool negative_number = next && arg.type != ValueType::Text && next->size() > 1 && (*next)[0] == '-' &&
                                   (*next)[1] >= '0' && (*next)[1] <= '9';
            // A lone "-" is accepted as a value, but "--" and anything longer that starts with a
            // hyphen are not: `--prelude --bare` reports a missing value and doesn't swallow the
            // flag. For a number, taking "-5" makes the error about the value itself.
            bool next_is_value = next && (negative_number || !(next->size() > 1 && (*next)[0] == '-'));
            if (next_is_value) {
                value = *next;
                ++m_index;
            } else if (arg.arity == Arity::ZeroOrOne) {
                value = std::string(arg.missing_value);
            } else {
                return usage_error(m_command,
                                   "a value is required for '" + option_display(arg) + "' but none was supplied");
            }
        }
        if (!is_valid_utf8(value)) return usage_error(m_command, kInvalidUtf8);
        if (arg.type != ValueType::Text) {
            uint64_t parsed = 0;
            if (auto reason = check_unsigned(value, parsed))
                return usage_error(m_command, "invalid value '" + value + "' for '" + option_display(arg) + "': " + *reason);
            // Stored in plain form, "+007" as "7", which is what lets build_command_line convert
            // it again without a check.
            value = std::to_string(parsed);
        }
        match.present = true;
        if (arg.action == Action::Append)
            match.values.push_back(std::move(value));
        else
            match.values = {std::move(value)};
        return std::nullopt;
    }

    // The positional the next plain word fills (never the one reserved for after "--").
    const ArgSpec* next_positional() const {
        int seen = 0;
        for (const ArgSpec& arg : current().args) {
            if (arg.position == 0 || arg.last) continue;
            // A repeating positional is returned however many words it already holds, so nothing
            // listed after it could be reached by a plain word. A single one is skipped once the
            // filled count has passed it.
            if (seen == m_positionals_filled || is_multiple(arg)) return &arg;
            ++seen;
        }
        return nullptr;
    }

    std::optional<ParserExit> take_word(const std::string& word) {
        // Commands are recognised only before the first positional: `yolt run` selects the
        // command, while in `yolt "1+1" run` the second word is an unexpected argument.
        if (m_command == Subcommand::None && !m_any_positional) {
            if (word == "help") return take_help_subcommand();
            // Starts at 1 to pass over the empty name of None, so an empty word becomes the
            // expression and doesn't match a command.
            for (size_t index = 1; index < kSubcommandNames.size(); ++index) {
                if (word == kSubcommandNames[index]) {
                    // The filled count is still 0 at this point, since no positional came before,
                    // so the subcommand's own positionals start from the first.
                    m_command = static_cast<Subcommand>(index);
                    return std::nullopt;
                }
            }
        }
        return take_positional(word);
    }

    // After "--" the argument marked `last` takes the words. Where a command has none, they fill
    // its ordinary positionals, so `yolt fmt -- -a.yolt` formats a file whose name starts with a
    // hyphen. In `yolt run -- main.yolt` the word goes to the script, and the file is then
    // reported missing.
    std::optional<ParserExit> take_positional(const std::string& word) {
        const ArgSpec* arg = nullptr;
        if (m_after_dash_dash)
            for (const ArgSpec& candidate : current().args)
                if (candidate.last) arg = &candidate;
        if (!arg) arg = next_positional();
        if (!arg) return unexpected(word);
        if (!is_valid_utf8(word)) return usage_error(m_command, kInvalidUtf8);
        Match& match = matches_for(*arg).at(arg->id);
        match.present = true;
        match.values.push_back(word);
        if (!arg->last) {
            m_any_positional = true;
            // Repeating positionals aren't counted, since next_positional has to keep returning
            // them.
            if (!is_multiple(*arg)) ++m_positionals_filled;
        }
        return std::nullopt;
    }

    // Takes at most one command name after "help". Every path returns an exit, so the word index
    // needn't move past that name.
    std::optional<ParserExit> take_help_subcommand() {
        if (m_index + 1 >= m_words.size()) return help_exit(Subcommand::None, true);
        const std::string& name = m_words[m_index + 1];
        if (m_index + 2 < m_words.size()) {
            m_command = Subcommand::None;
            return usage_error(Subcommand::None, "unexpected argument '" + m_words[m_index + 2] + "' found");
        }
        if (name == "help") return ParserExit{0, false, help_of_help()};
        for (size_t index = 1; index < kSubcommandNames.size(); ++index)
            if (name == kSubcommandNames[index]) return help_exit(static_cast<Subcommand>(index), true);
        if (!is_valid_utf8(name)) return usage_error(Subcommand::None, kInvalidUtf8);
        return usage_error(Subcommand::None, "unrecognized subcommand '" + name + "'");
    }

    // Copies the stored matches into typed fields and runs only after the checks have passed.
    // Fields belonging to other commands keep their initial values.
    CommandLine build_command_line() const {
        CommandLine line;
        line.command = m_command;
        line.vars = m_top.list("var");
        line.bare = m_top.flag("bare");
        line.prelude = m_top.single("prelude");
        line.no_prelude = m_top.flag("no-prelude");
        // Can't throw: the text was written by take_option_value from a number that fits 64 bits.
        if (auto seed = m_top.single("seed")) line.seed = std::stoull(*seed);
        line.holidays = m_top.single("holidays");
        line.debug = m_top.flag("debug");
        line.trace = m_top.flag("trace");
        line.lsp = m_top.flag("lsp");
        // Stays unset with a subcommand: an expression given first stops command names from being
        // recognised, and later positionals go to the subcommand's set.
        line.expression = m_top.single("expression");
        switch (m_command) {
            case Subcommand::None:
                line.script_args = m_top.list("script_args");
                break;
            case Subcommand::Run:
                // The required check in run() guarantees a file, so the empty fallback isn't
                // reached.
                line.file = m_sub.single("file").value_or("");
                line.script_args = m_sub.list("script_args");
                break;
            case Subcommand::Schema:
                line.file = m_sub.single("file").value_or("");
                break;
            case Subcommand::Test:
                // Assigned only when paths were given, so that otherwise the initial value in
                // CommandLine stands.
                if (m_sub.flag("paths")) line.paths = m_sub.list("paths");
                line.filter = m_sub.single("filter");
                line.doc = m_sub.flag("doc");
                break;
            case Subcommand::Doc:
                if (m_sub.flag("paths")) line.paths = m_sub.list("paths");
                line.out = m_sub.single("out");
                line.excel = m_sub.single("excel");
                break;
            case Subcommand::Fmt:
                if (m_sub.flag("paths")) line.paths = m_sub.list("paths");
                line.check = m_sub.flag("check");
                break;
            case Subcommand::Bench:
                if (auto rows = m_sub.single("rows")) line.rows = static_cast<size_t>(std::stoull(*rows));
                line.json = m_sub.flag("json");
                break;
            case Subcommand::Migrate:
                line.files = m_sub.list("files");
                line.write = m_sub.flag("write");
                break;
        }
        return line;
    }

    std::span<const std::string> m_words;
    size_t m_index = 0;
    Subcommand m_command = Subcommand::None;
    bool m_after_dash_dash = false;
    bool m_any_positional = false;
    int m_positionals_filled = 0;
    Matches m_top;
    Matches m_sub;
};

}  // namespace

// Gives an empty text for None.
std::string_view subcommand_name(Subcommand command) { return kSubcommandNames[static_cast<size_t>(command)]; }

// The long form differs only in the opening text and in the hint beside --help. Commands are lined
// up among themselves, while arguments and options share one width so that both sections have the
// same help column.
std::string render_help(Subcommand command, bool long_help) {
    const CommandSpec& spec = spec_of(command);
    bool has_long = !spec.long_about.empty();
    std::string out(long_help && has_long ? spec.long_about : spec.about);
    out += "\n\n";
    out += usage_text(command);
    out += "\n";

    if (command == Subcommand::None) {
        std::vector<HelpRow> commands;
        for (const CommandSpec& sub : command_tree().subcommands)
            commands.push_back({std::string(subcommand_name(sub.command)), std::string(sub.about)});
        commands.push_back({"help", std::string(kHelpSubcommandAbout)});
        size_t width = 0;
        for (const HelpRow& row : commands) width = std::max(width, row.label.size());
        append_rows(out, "Commands", commands, width);
    }

    std::vector<HelpRow> arguments;
    std::vector<HelpRow> options;
    auto add_option = [&](const ArgSpec& arg) {
        std::string help(arg.help);
        if (!arg.default_value.empty()) help += " [default: " + std::string(arg.default_value) + "]";
        options.push_back({option_label(arg), std::move(help)});
    };
    for (const ArgSpec& arg : spec.args) {
        if (arg.position != 0)
            arguments.push_back({positional_label(arg), std::string(arg.help)});
        else
            add_option(arg);
    }
    // A subcommand's page lists its own options first and then the globals it inherits; `--lsp`
    // isn't global and so appears on the top page only.
    if (command != Subcommand::None)
        for (const ArgSpec& arg : spec_of(Subcommand::None).args)
            if (arg.global) add_option(arg);
    std::string help_help = "Print help";
    if (has_long) help_help += long_help ? " (see a summary with '-h')" : " (see more with '--help')";
    options.push_back({"-h, --help", help_help});
    if (command == Subcommand::None) options.push_back({"-V, --version", "Print version"});

    size_t width = 0;
    for (const HelpRow& row : arguments) width = std::max(width, row.label.size());
    for (const HelpRow& row : options) width = std::max(width, row.label.size());
    append_rows(out, "Arguments", arguments, width);
    append_rows(out, "Options", options, width);
    return out;
}

// The words must not include the program's name: the first one is already read as an argument or a
// command.
ParseOutcome parse_command_line(std::span<const std::string> words) { return Parser(words).run(); }

}  // namespace yolt
