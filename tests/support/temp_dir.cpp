/*
 * Makes a uniquely named folder on construction and deletes it with its contents on destruction.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vx::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vestrix-test-XXXXXX").string();
    // Replaces the X's in place, so `pattern` holds the real name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("could not create a temporary folder");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // Passing an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace vx::testing
