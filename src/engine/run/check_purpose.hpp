#pragma once
// Whether the statement checked on this thread runs right after its check: a program run checks
// each statement just before it runs it, while the static pass (the language server, a session's
// check) runs nothing. A builtin's check may then start work that its run takes over, as a
// load's pass over its file converts the cells while it infers their types.
namespace yolt {

bool check_precedes_run();

// Marks the checks on this thread, while it lives, as followed by their runs.
class CheckPrecedesRun {
public:
    CheckPrecedesRun();
    ~CheckPrecedesRun();
    CheckPrecedesRun(const CheckPrecedesRun&) = delete;
    CheckPrecedesRun& operator=(const CheckPrecedesRun&) = delete;

private:
    bool m_previous;
};

}  // namespace yolt
