// The program thread and the front end's wake-up: the two threads of the system
// meet here. The program thread runs the conversion and nothing else; the main
// thread runs the front end and is woken whenever the program thread has
// something for it (a changed screen, a box, a wait for a key, the end).
#pragma once
#include <exception>
#include <functional>
#include <string>

namespace rt {

// Thrown by end_program_thread and caught only at the top of the program thread,
// so that the conversion unwinds with every destructor run.
struct ProgramEnd {};

// Set by the front end before the program starts; called from any thread.
// Wake-ups coalesce: after one, the next comes only once the front end has
// said that it is awake. A front end says so once per wake-up, at the top of
// its loop, before it reads any state (the screen, the box, the key wait, the
// end); the getters say nothing, so no read re-arms a wake-up by the way.
void set_frontend_wake(std::function<void()> wake);
void wake_frontend();
void frontend_awake();

// Finds the folder that holds the executable: from the system's own record
// of it, else from the path it was started by (which names it from the
// folder it was started in, so this comes before any change of folder).
// Gives why it cannot be found, or nothing.
std::string find_executable_folder();
// The folder found, with its trailing slash.
const std::string& executable_folder();

// Starts `body` on the program thread (with every signal blocked there but a
// fault's own, so that only the front end's thread sees the others); false,
// with errno set, when the thread cannot be started.
bool start_program(std::function<void()> body);
bool program_done();
// After finish_program: what escaped the program thread other than the run's
// own ends (a fault of this program), or null.
std::exception_ptr program_fault();
// Waits for the program thread to finish, forgets the front end's wake-up and
// closes every file still open.
void finish_program();

// How long a stop waits for the program thread before the process ends
// without it: a thread that the system holds (a write that nobody reads, an
// open that waits for a partner) may never come back.
inline constexpr int kStopGraceMilliseconds = 500;
// For a front end's wait: -1 while no stop is requested, else what is left of
// the stop's grace (0 once it is over). The grace starts at the first call
// that sees the stop.
int stop_grace_left();
// True once the front end's loop is over: the program thread is done, or a
// stop's grace is over.
bool program_over();
// Ends the process with exit code 0 while the program thread still runs,
// after a stop's grace, once the front end is put back: no destructor of a
// static runs under the thread, and every file stays as it stands.
[[noreturn]] void end_without_program();

// The front end's way to put the terminal back when the process must end at
// once, without unwinding to the front end's destructor. The hook does only
// async-signal-safe work; a null hook is none.
using RestoreHook = void (*)();
void set_restore_hook(RestoreHook hook);
// Calls the hook, at most once however often and from wherever it is called.
void restore_at_once();

// The exit code of a start that cannot be made: one line on standard error says why.
inline constexpr int kCannotStart = 2;
// The exit code of a fault of the program itself (EX_SOFTWARE).
inline constexpr int kInternalFault = 70;
// One line on standard error that names a fault.
void say_fault(const std::exception_ptr& escaped);
// After finish_program, the process's exit code: 0, or kInternalFault once
// say_fault has named what escaped the program thread.
int exit_code_after_program();
// Makes std::terminate (an exception out of main or the front end, a broken
// noexcept) restore at once, say the fault and end with kInternalFault.
void install_terminate_handler();
// Makes every catchable signal whose default action ends the process restore
// at once first, then end the process as it would have, so that the status
// still names the signal. A signal ignored stays ignored, and a handler there
// before (a sanitizer's report of a fault) still runs, after the restore. The
// stop signals (SIGINT, SIGTERM, SIGHUP) are left to the front ends.
void install_ending_signal_handlers();

}  // namespace rt
