#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace ostrel {

// Puts a pipe in place of standard error while it lives; read() restores standard error and returns
// everything written meanwhile. A reader thread drains the pipe so that writers never block.
class CapturedStandardError {
public:
    CapturedStandardError() {
        int ends[2];
        EXPECT_EQ(pipe(ends), 0);
        saved_ = dup(STDERR_FILENO);
        dup2(ends[1], STDERR_FILENO);
        close(ends[1]);
        reader_ = std::thread([this, in = ends[0]] {
            char buffer[4096];
            for (ssize_t count; (count = ::read(in, buffer, sizeof buffer)) > 0;) {
                captured_.append(buffer, static_cast<std::size_t>(count));
            }
            close(in);
        });
    }
    ~CapturedStandardError() { read(); }

    std::string read() {
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
            reader_.join();
        }
        return captured_;
    }

private:
    int saved_ = -1;
    std::thread reader_;
    std::string captured_;
};

} // namespace ostrel
