/*
 * Runs the m1quorSend binary from the build tree through popen, wrapping each argument in single
 * quotes and merging stderr into stdout, and returns everything printed together with the exit
 * status.
 */
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

// Runs m1quorSend with the arguments; its exit status and its stdout and
// stderr together.
struct ToolRun {
    int status;
    std::string output;
};

inline ToolRun RunTool(const std::vector<std::string>& args) {
    std::string command = std::string(M1_BINARY_DIR) + "/tool/msgsend/m1quorSend";
    for (const auto& arg : args) {
        command += " '" + arg + "'";
    }
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    std::string output;
    char buffer[512];
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    const int status = pipe != nullptr ? ::pclose(pipe) : -1;
    // pclose returns a wait status that WEXITSTATUS reduces to 0..255. A failed popen, or a child
    // that did not exit normally, gives -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}
