/*
 * Keeps a per-thread flag that a guard object sets and later restores to its previous value, so
 * guards can nest.
 */
#include "engine/run/check_purpose.hpp"

namespace yolt {
namespace {

thread_local bool t_check_precedes_run = false;

}  // namespace

bool check_precedes_run() { return t_check_precedes_run; }

CheckPrecedesRun::CheckPrecedesRun() : m_previous(t_check_precedes_run) { t_check_precedes_run = true; }

CheckPrecedesRun::~CheckPrecedesRun() { t_check_precedes_run = m_previous; }

}  // namespace yolt
