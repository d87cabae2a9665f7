#pragma once

// Test helper: runs a built program in a directory and captures what it
// prints on standard output and standard error, with its exit status.

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

namespace m1::tool::testing {

struct ProgramResult {
    int status = -1;
    std::string output;
};

inline std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (const char ch : text) {
        if (ch == '\'') {
            quoted += "'\\''";
        } else {
            quoted += ch;
        }
    }
    return quoted + "'";
}

inline ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                                const std::string& dir) {
    std::string command = "cd " + ShellQuote(dir) + " && " + ShellQuote(program);
    for (const auto& arg : args) {
        command += ' ';  // appended: GCC 12 at -O3 warns falsely about " " + string
        command += ShellQuote(arg);
    }
    command += " 2>&1 </dev/null";
    ProgramResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) result.output.append(buffer, n);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace m1::tool::testing
