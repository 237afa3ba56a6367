// A chunk's set of distinct texts is emptied for the next chunk however full its table was: a
// table grown by many texts and then holding few (probes that collided, entries moved by the
// growth) forgets every one of them, though the bytes it viewed are gone by then, as a chunk's
// window is read over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/loading/columns/distinct_texts.hpp"

namespace yolt {
namespace {

TEST(DistinctTextViews, AClearedSetHoldsNoneOfItsTextsWhateverItsTableHeld) {
    std::vector<std::string> texts;
    for (size_t index = 0; index < 3000; ++index) texts.push_back("text " + std::to_string(index) + (index % 5 == 0 ? " past sixteen bytes" : ""));
    // The set views its texts where a chunk's bytes are, which are overwritten before it is
    // cleared.
    std::vector<std::string> window(texts.size());
    DistinctTextViews set;
    for (size_t index = 0; index < texts.size(); ++index) {
        window[index] = texts[index];
        set.code_of(window[index]);  // a table of thousands of slots
    }
    for (size_t round = 0; round < 6; ++round) {
        for (std::string& bytes : window) std::fill(bytes.begin(), bytes.end(), 'x');
        set.clear();
        EXPECT_EQ(set.size(), 0U);
        // Few texts in the big table: those of the round before, in the other order.
        for (size_t index = 0; index < 40; ++index) {
            const size_t at = ((round % 2 == 0 ? index : 39 - index) * 31) % texts.size();
            window[at] = texts[at];
            const uint32_t code = set.code_of(window[at]);
            ASSERT_EQ(code, index) << round;
            EXPECT_EQ(set[code], texts[at]);
            EXPECT_EQ(set.code_of(window[at]), code);
        }
    }
    set.clear();
    set.limit(2);
    EXPECT_EQ(set.code_of("a"), 0U);
    EXPECT_EQ(set.code_of("b"), 1U);
    EXPECT_EQ(set.code_of("c"), kNoTextCode);
    EXPECT_EQ(set.code_of("a"), 0U);
}

}  // namespace
}  // namespace yolt
