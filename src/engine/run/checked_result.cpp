/*
 * Stores a checked type as a type node pointer in a call's cache, and publishes it through a
 * thread-local pointer while a scope object lives.
 */
#include "engine/run/checked_result.hpp"

namespace yolt {
namespace {

thread_local const TypeNode* t_checked_result = nullptr;

}  // namespace

void record_checked_result(const Expr& call, Type type) { call.cache.checked_result = type.node(); }

std::optional<Type> recorded_checked_result(const Expr& call) {
    if (!call.cache.checked_result) return std::nullopt;
    return Type::from_node(static_cast<const TypeNode*>(call.cache.checked_result));
}

void copy_checked_result(const Expr& from, const Expr& to) { to.cache.checked_result = from.cache.checked_result; }

std::optional<Type> checked_result_type() {
    if (!t_checked_result) return std::nullopt;
    return Type::from_node(t_checked_result);
}

CheckedResultScope::CheckedResultScope(const Expr& call) : m_previous(t_checked_result) {
    // A call without a record sets null here, which hides an enclosing call's type until the
    // destructor restores it.
    t_checked_result = static_cast<const TypeNode*>(call.cache.checked_result);
}

CheckedResultScope::~CheckedResultScope() { t_checked_result = m_previous; }

}  // namespace yolt
