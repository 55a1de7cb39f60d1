// Writing the files of test cases that a test harness hands to the program
// under test, as the DOS and web tests do.
#ifndef QSTCVT_TEST_CASE_FILES_H
#define QSTCVT_TEST_CASE_FILES_H

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace qstcvt_test {

// Writes bytes to the file at path; a file that cannot be written ends the
// harness with status 1, since every case after it would be wrong.
inline void write_file(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f.flush()) {
        std::cerr << "cannot write " << path << "\n";
        std::exit(1);
    }
}

} // namespace qstcvt_test

#endif
