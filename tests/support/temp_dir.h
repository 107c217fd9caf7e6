#pragma once

#include <string>

namespace celorama_test {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it on destruction, so
// each test writes its fixtures where no parallel test can see them.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Empty when the directory could not be made.
    const std::string& path() const
    {
        return path_;
    }
    std::string file(const std::string& name) const
    {
        return path_ + "/" + name;
    }

private:
    std::string path_;
};

}  // namespace celorama_test
