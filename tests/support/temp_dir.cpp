#include "temp_dir.h"

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <vector>

namespace celorama_test {
namespace {

int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

std::string tempRoot()
{
    const char* dir = ::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

}  // namespace

TempDir::TempDir()
{
    std::string pattern = tempRoot() + "/celorama-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()))
        path_ = buffer.data();
}

TempDir::~TempDir()
{
    // Depth first, without following links, so nothing outside the directory is touched.
    if (!path_.empty())
        ::nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace celorama_test
