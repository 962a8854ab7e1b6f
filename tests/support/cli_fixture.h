// SPDX-License-Identifier: MIT
// For the tests of the pixtune tool: running the built tool, and a test with
// a temporary directory for its input and output files.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"

namespace fixture {

// Runs the built tool with the arguments; its exit code, and its standard
// error in *err when given.
inline int run_cli(const std::vector<std::string>& args, std::string* err = nullptr) {
    return run_program(PIXTUNE_CLI, args, err);
}

// The lines of a tool's output, without their line ends.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The test's SetUp writes the input image to `in`.
class cli_test : public testing::Test {
protected:
    int run(const std::vector<std::string>& args) { return run_cli(args, &err); }

    temp_dir dir;
    const std::string in = dir.path("in.png"), out = dir.path("out.png");
    std::string err;  // the last run's standard error
};

}  // namespace fixture
