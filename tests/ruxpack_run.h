// Running the built ruxpack and ruxdoc in a temporary folder, for the
// packer's end-to-end tests.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/process.h"

namespace {

const std::string ruxpack = RUXPACK_BIN;
const std::string ruxdoc = RUXDOC_BIN;

// Where a run takes place: its working folder, its standard input and
// the file that takes its standard output (empty: the defaults).
run_options in_folder(const std::string& cwd, const std::string& stdin_path = "",
                      const std::string& stdout_path = "")
{
    run_options options;
    options.cwd = cwd;
    options.stdin_path = stdin_path;
    options.stdout_path = stdout_path;
    return options;
}

// The names in `folder`, sorted.
std::vector<std::string> folder_entries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Lists the document `doc` with ruxdoc and returns its standard output.
std::string listed(const temp_dir& dir, const std::string& doc)
{
    run_result r = run(ruxdoc, {"F=" + doc}, in_folder(dir.path()));
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

} // namespace
