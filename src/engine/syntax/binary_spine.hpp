#pragma once
// Left-deep chains of binary operators (`1 + 2 + ... + n`) have no nesting limit, so the
// checker and the evaluator walk them iteratively: the spine is the list of binary nodes
// down the left side whose left operand is again such a node.
#include <cstddef>
#include <vector>

#include "engine/syntax/ast.hpp"

namespace yolt {

// Operators whose operands are both ordinary expressions (all but `in` and `is`).
inline bool is_plain_binary(const Expr& expr) {
    const auto* binary = expr.as<Expr::Binary>();
    if (!binary) return false;
    // Of the two-letter operator texts only "in" and "is" start with 'i'.
    const std::string& op = binary->op;
    return !(op.size() == 2 && op[0] == 'i' && (op[1] == 'n' || op[1] == 's'));
}

class BinarySpine {
public:
    explicit BinarySpine(const Expr& top) {
        const Expr* node = &top;
        while (is_plain_binary(*node)) {
            const Expr& left = *std::get<Expr::Binary>(node->node).left;
            if (!is_plain_binary(left)) break;
            push(node);
            node = &left;
        }
        m_bottom = node;
    }
    bool empty() const { return m_count == 0; }
    // The lowest node of the chain: a binary node whose left operand is no plain binary.
    const Expr& bottom() const { return *m_bottom; }
    // The nodes above the bottom, lowest first.
    template <class F>
    void for_each_upward(F&& visit) const {
        for (size_t index = m_overflow.size(); index-- > 0;) visit(*m_overflow[index]);
        for (size_t index = m_count < kInline ? m_count : kInline; index-- > 0;) visit(*m_inline[index]);
    }

private:
    static constexpr size_t kInline = 8;
    void push(const Expr* node) {
        if (m_count < kInline)
            m_inline[m_count] = node;
        else
            m_overflow.push_back(node);
        ++m_count;
    }
    const Expr* m_inline[kInline] = {};
    std::vector<const Expr*> m_overflow;
    size_t m_count = 0;
    const Expr* m_bottom = nullptr;
};

}  // namespace yolt
