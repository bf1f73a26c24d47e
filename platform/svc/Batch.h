// The shell's opening of a batch file, with a small interpreter of its own.
//
// A batch file holds lines of three kinds: "echo off" and "echo on" (a leading "@" keeps a line itself from
// being echoed), "echo text", and "program args" with an optional ">file" or ">>file" for the program's output.
// "rem" and "::" lines are comments. Programs are looked up beside the running executable, then on PATH; one
// that is not found is reported on stderr as the Windows command interpreter does (its output file is still
// created, empty). Lines run one after the other in the current directory.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace vek {

constexpr int SW_SHOWNORMAL = 1;
constexpr std::intptr_t SE_ERR_FNF = 2;
constexpr std::intptr_t SE_ERR_ACCESSDENIED = 5;
constexpr std::intptr_t SE_ERR_NOASSOC = 31;

// Opens a file as the shell would ("open" or no verb; only ".bat" and ".cmd" files are known). The batch runs
// on a thread of its own; the call does not wait for it. Returns a value above 32 on success, else one of the
// SE_ERR codes. The parameters, the folder and the window mode are taken and not used.
std::intptr_t ShellExecuteA(const char* operation, const char* file, const char* parameters = nullptr,
                            const char* directory = nullptr, int showCmd = SW_SHOWNORMAL);

// Runs the lines of a batch text now, echo output to out; returns the exit code of the last program run.
int RunBatch(const std::string& text, std::ostream& out);

// Waits until every batch started by ShellExecuteA has ended.
void WaitForBatches();

}  // namespace vek
