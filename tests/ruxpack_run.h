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

// What a program wrote to a text stream (its messages, its help, ruxdoc's
// listing), with LF line ends. Where such a stream writes each LF as
// CR LF (RUX_CRLF, on Windows) every LF must come so, and no CR alone:
// the programs write no CR of their own there.
std::string lf(const std::string& out)
{
    if (!RUX_CRLF) return out;
    std::string text;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n') continue;
        EXPECT_NE(out[i], '\r') << "a CR without LF at " << i;
        EXPECT_TRUE(out[i] != '\n' || (i > 0 && out[i - 1] == '\r')) << "an LF without CR at " << i;
        text += out[i];
    }
    return text;
}

// Lists the document `doc` with ruxdoc and returns its standard output,
// line ends as LF. (Not every test file lists a document.)
[[maybe_unused]] std::string listed(const temp_dir& dir, const std::string& doc)
{
    run_result r = run(ruxdoc, {"F=" + doc}, in_folder(dir.path()));
    EXPECT_EQ(r.status, 0) << r.err;
    return lf(r.out);
}

} // namespace
