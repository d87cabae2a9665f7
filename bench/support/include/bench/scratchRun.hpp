#pragma once

#include "bench/quietLog.hpp"
#include "norvel/testing/scopedShmPrefix.hpp"

#include <log4cplus/initializer.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace m1::bench {

// Runs a loop benchmark's body with logging at WARN (diagnostics stay off, as
// on an operational host), shared-memory objects of this process alone and a
// scratch directory for its matrix files; objects and directory are removed
// afterwards. The body's status, or 1 if it threw.
inline int RunWithScratch(const std::string& name, const std::function<int(const std::filesystem::path&)>& body) {
    log4cplus::Initializer log_init;
    QuietLogging();
    const std::string pid = std::to_string(::getpid());
    const m1::norvel::testing::ScopedShmPrefix shm("bench-" + name + "-");
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("m1-" + name + "-" + pid);
    std::filesystem::create_directories(dir);
    int status = 1;
    try {
        status = body(dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return status;
}

}  // namespace m1::bench
