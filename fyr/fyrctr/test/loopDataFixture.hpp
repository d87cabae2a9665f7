#pragma once

#include "m1/fyrctr/config/config.hpp"
#include "m1/fyrctr/testing/fakeFrontEnd.hpp"

#include "m1/fyrcore/utils.hpp"
#include "norvel/sharedObject.hpp"
#include "norvel/testing/scopedShmPrefix.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace m1::fyrctr::test {

// Loop data tests: shared-memory objects under a prefix of this process, a
// directory for matrix files, recorders of two rows.
class LoopDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        m_dir = std::filesystem::temp_directory_path() / ("loopdata-" + std::to_string(getpid()) + "-" + name);
        std::filesystem::create_directories(m_dir);
        m_config.AddParam<int>(KEY_CFG_REC_NUM_SAMPLES, 2);
    }
    void TearDown() override {
        std::filesystem::remove_all(m_dir);
    }

    std::string Matrix(const std::string& name, int rows, int cols, float value) {
        const std::string file = (m_dir / (name + ".fits")).string();
        fyrcore::SaveMatrix(file, name, rows, cols, std::vector<float>(static_cast<std::size_t>(rows) * cols, value),
                            true, fyrcore::FITS_BINTABLE);
        return file;
    }

    // Runs `body` in a child process; its exit status is the number of faults
    // it saw (capped), so a child's finding fails the test.
    template <typename F>
    static pid_t InChild(F body) {
        const pid_t pid = fork();
        if (pid == 0) _exit(body());
        return pid;
    }
    static int Reap(pid_t pid) {
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }

    Config m_config;
    norvel::testing::ScopedShmPrefix m_shm{"loopdata"};
    std::filesystem::path m_dir;
};

}  // namespace m1::fyrctr::test
