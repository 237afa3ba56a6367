// The text module: cutting at delimiter occurrences, bounded repetition, character search,
// cleaning, URL escaping and the two recognisers.
#include "engine/stdlib/text_module.hpp"

#include "stdlib_test_support.hpp"

namespace yolt::testing {
namespace {

// A positive instance counts from the left and a negative one from the right. One beyond the
// occurrences gives blank, while 0 is an error. Because the result may be blank its type is text?,
// and the last case shows that such a value isn't accepted where text is required.
TEST(TextModule, BeforeAndAfterPickNonOverlappingOccurrences) {
    // Matches don't overlap: "aaa" holds a single "aa", so the text after the last one is "a", and
    // the second "aa" of "aaaa" starts at 2. An empty delimiter matches at every character
    // boundary, both ends included: in "héllo" the first is at the start, the third follows "hé"
    // and the last is at the end.
    const ModuleCase cases[] = {
        {R"(text::before("a,b,c", ","))", "a  (text?)"},
        {R"(text::before("a,b,c", ",", 2))", "a,b  (text?)"},
        {R"(text::after("a,b,c", ",", -1))", "c  (text?)"},
        {R"(text::after("a,b,c", ",", 3))", "blank  (text?)"},
        {R"(text::before("a,b,c", ",", -3))", "blank  (text?)"},
        {R"(text::before("a,b,c", ",", 0))", "! ValueError: The instance must not be 0 (1 is the first, -1 the last)."},
        {R"(text::after("aaa", "aa", -1))", "a  (text?)"},
        {R"(text::before("aaaa", "aa", 2))", "aa  (text?)"},
        {R"(text::before("héllo", "", -1))", "héllo  (text?)"},
        {R"(text::after("héllo", "", 1))", "héllo  (text?)"},
        {R"(coalesce(text::before("héllo", "", 1), "x") == "")", "TRUE  (boolean)"},
        {R"(text::before("héllo", "", 3))", "hé  (text?)"},
        {R"(text::before("a,b", ";"))", "blank  (text?)"},
        {R"(text::before("a", 1))", "! TypeError: text::before takes (value: text, delimiter: text[, instance: int])."},
        {R"(text::after("a", ",", 1.0))", "! TypeError: text::after takes (value: text, delimiter: text[, instance: int])."},
        {R"(text::before(text::before("a,b", ","), ","))",
         "! TypeError: text::before takes (value: text, delimiter: text[, instance: int])."},
    };
    run_module_cases("text", cases);
}

// Two limits apply. The count may not exceed 1,000,000, so 1,000,001 copies of one letter are
// refused although the text would be far below the other limit. The result may have 10,000,000
// bytes: ten letters a million times just fit, eleven don't. A negative count gets the same
// message.
TEST(TextModule, RepeatStaysWithinItsLimits) {
    const ModuleCase cases[] = {
        {R"(text::repeat("ab", 3))", "ababab  (text)"},
        {R"(len(text::repeat("ab", 0)))", "0  (int)"},
        {R"(text::repeat("a", 1000001))", "! ValueError: text::repeat would make text too long."},
        {R"(text::repeat("a", -1))", "! ValueError: text::repeat would make text too long."},
        {R"(len(text::repeat("0123456789", 1000000)))", "10,000,000  (int)"},
        {R"(text::repeat("0123456789a", 1000000))", "! ValueError: text::repeat would make text too long."},
        {R"(text::repeat("a", 2.0))", "! TypeError: text::repeat takes (value: text, times: int)."},
    };
    run_module_cases("text", cases);
}

// Positions start at 0 and count characters, so the first l of "héllo" is at 2 although é takes
// two bytes. The optional start is brought into range: -2 searches from 0, and 10 on "hello"
// becomes 5, where the empty text is found.
TEST(TextModule, IndexOfCountsCharacters) {
    const ModuleCase cases[] = {
        {R"(text::index_of("hello", "l"))", "2  (int?)"},
        {R"(text::index_of("héllo", "l"))", "2  (int?)"},
        {R"(text::index_of("hello", "l", 3))", "3  (int?)"},
        {R"(text::index_of("hello", "h", -2))", "0  (int?)"},
        {R"(text::index_of("hello", "", 10))", "5  (int?)"},
        {R"(text::index_of("hello", "z"))", "blank  (int?)"},
        {R"(text::index_of("héllo wörld", "ö", 4))", "7  (int?)"},
    };
    run_module_cases("text", cases);
}

TEST(TextModule, CleanAndEncodeUrl) {
    // The C++ literals are split after \x7f and \x85 because a hex escape would swallow a
    // following d or e as another digit. Cleaning removes the tab, newline, DEL and U+0085 but
    // keeps the no-break space, hence 7 characters. URL escaping works on UTF-8 bytes, so é gives
    // two escapes.
    const ModuleCase cases[] = {
        {"len(text::clean(\"a\\tb\\nc\x7f" "d\xc2\x85" "e\xc2\xa0" "f\"))", "7  (int)"},
        {"text::clean(\"a\\tb\\nc\x7f" "d\xc2\x85" "e\")", "abcde  (text)"},
        {R"(text::encode_url("a b&c"))", "a%20b%26c  (text)"},
        {R"(text::encode_url("é"))", "%C3%A9  (text)"},
        {R"(text::encode_url("AZaz09-._~"))", "AZaz09-._~  (text)"},
        {R"(text::encode_url("/?="))", "%2F%3F%3D  (text)"},
    };
    run_module_cases("text", cases);
}

// Letters outside ASCII are accepted on both sides of the @.
TEST(TextModule, RecognisesEmailAddresses) {
    struct Case {
        const char* address;
        bool valid;
    };
    // The part before the @ may not begin or end with a dot or hold two in a row. The domain needs
    // a dot, its labels may not be empty or have a hyphen at either end, and the last label takes
    // letters only, at least two: "c" and "c0m" both fail.
    const Case cases[] = {
        {"ann@example.com", true},     {"a.b@mail.example.org", true}, {"jürgen@bücher.de", true},
        {"@example.com", false},       {".ann@example.com", false},    {"ann.@example.com", false},
        {"a..b@example.com", false},   {"ann@example", false},         {"ann@example..com", false},
        {"ann@example.com.", false},   {"ann@-example.com", false},    {"ann@example-.com", false},
        {"ann@example.c", false},      {"ann@example.c0m", false},     {"an n@example.com", false},
        {"ann@exa mple.com", false},   {"ann@b@example.com", false},   {"ann", false},
        {"ann@ex_ample.com", false},   {"a-b@ex-ample.com", true},
    };
    // The address is pasted between double quotes in the source, so a case can't contain a bare
    // quote or backslash.
    for (const Case& c : cases)
        EXPECT_EQ(eval_in_module("text", std::string("text::is_email(\"") + c.address + "\")"),
                  c.valid ? "TRUE  (boolean)" : "FALSE  (boolean)")
            << c.address;
}

TEST(TextModule, RecognisesUrls) {
    struct Case {
        const char* url;
        bool valid;
    };
    // The host needs a dot and no empty label, but the email rule on hyphens doesn't apply:
    // "-example.com" passes. A port may be empty but may hold nothing except digits. A space is
    // refused in the query as well as in the host.
    const Case cases[] = {
        {"https://example.com", true},       {"http://example.com/path?q=1#top", true},
        {"ftp://files.example.org", true},   {"www.example.com", true},
        {"HTTPS://example.com", false},      {"example.com", false},
        {"https://localhost", false},        {"https://example.com:8080/x", true},
        {"https://example.com:/x", true},    {"https://example.com:80a", false},
        {"https://-example.com", true},      {"https://exa_mple.com", false},
        {"https://example..com", false},     {"https://exa mple.com", false},
        {"", false},                         {"https://example.com?q=a b", false},
        {"https://ex.com#frag.", true},      {"http://bücher.de", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(eval_in_module("text", std::string("text::is_url(\"") + c.url + "\")"),
                  c.valid ? "TRUE  (boolean)" : "FALSE  (boolean)")
            << c.url;
}

// An optional int doesn't count as int, which is why an instance that may be blank is refused.
// Making a type optional twice changes nothing.
TEST(TextModule, TypeHelpers) {
    EXPECT_TRUE(is_int_type(Type::int_()));
    EXPECT_FALSE(is_int_type(make_optional(Type::int_())));
    EXPECT_FALSE(is_int_type(Type::decimal()));
    EXPECT_EQ(make_optional(make_optional(Type::text())), make_optional(Type::text()));
    const Type two[] = {Type::text(), Type::text()};
    const Type three[] = {Type::text(), Type::text(), Type::int_()};
    const Type wrong_third[] = {Type::text(), Type::text(), Type::decimal()};
    // The third argument may be left out, but when present it must be exactly int.
    EXPECT_TRUE(text_delimiter_args_check(two));
    EXPECT_TRUE(text_delimiter_args_check(three));
    EXPECT_FALSE(text_delimiter_args_check(wrong_third));
    // The entry is looked up by its short name, while the function itself carries the qualified
    // one used in messages.
    EXPECT_EQ(module_entry_of("text", "before").name, "text::before");
    EXPECT_EQ(module_natives("text")->size(), 8u);
}

}  // namespace
}  // namespace yolt::testing
