// The parts of the test helpers that are the same on every system.
#include "tests/process.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

temp_dir::~temp_dir()
{
    // Taking the error code keeps a failed removal from throwing, since an exception leaving a
    // destructor would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string temp_dir::write(const std::string& name, const std::string& bytes) const
{
    std::string file = (std::filesystem::path(path_) / name).string();
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open or write leaves its mark on the stream, so this one check after the flush
    // catches those as well.
    if (!out.flush()) throw std::runtime_error("cannot write " + file);
    return file;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
