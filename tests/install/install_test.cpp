// celorama as it reaches users: installed with `cmake --install` into a prefix of its own, or
// packed by CPack into a Debian package, judged by running what was installed and by what the
// package holds and declares.
#include "child_process.h"
#include "temp_dir.h"
#include "viewer_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

namespace celorama_test {
namespace {

using namespace std::chrono_literals;

const std::string buildDir = CELORAMA_BUILD_DIR;
const std::string builtViewerPath = CELORAMA_VIEWER_PATH;
const std::string cmakePath = CELORAMA_CMAKE_PATH;
const std::string cpackPath = CELORAMA_CPACK_PATH;
const std::string dpkgDebPath = CELORAMA_DPKG_DEB_PATH;
const std::string gzipPath = CELORAMA_GZIP_PATH;
const std::string xvfbPath = CELORAMA_XVFB_PATH;

// Generous: ctest -j runs software-rendered viewers and compilers alongside.
constexpr auto installTimeout = 60s;
constexpr auto packageTimeout = 180s;
constexpr auto toolTimeout = 30s;
constexpr auto exitTimeout = 10s;

ChildResult runTool(const std::string& program, std::vector<std::string> args,
                    const std::string& workingDir, std::chrono::milliseconds timeout)
{
    ChildOptions options;
    options.args = std::move(args);
    options.workingDir = workingDir;
    return runChild(program, options, timeout);
}

// --- cmake --install ------------------------------------------------------------------------

class StagedInstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(stage_.path().empty()) << "cannot make a temporary directory";
        const ChildResult result =
            runTool(cmakePath, {"--install", buildDir, "--prefix", prefix()}, "", installTimeout);
        ASSERT_TRUE(result.exitedWith(0)) << "cmake --install " << result.describe();
    }

    std::string prefix() const
    {
        return stage_.file("usr");
    }
    std::string viewer() const
    {
        return prefix() + "/bin/celorama";
    }

    TempDir stage_;
};

TEST_F(StagedInstallTest, InstalledViewerPrintsTheBuiltViewersUsage)
{
    ChildOptions options;
    options.env =
        withoutVariable(withoutVariable(currentEnvironment(), "DISPLAY"), "WAYLAND_DISPLAY");
    const ChildResult built = runChild(builtViewerPath, options, exitTimeout);
    const ChildResult installed = runChild(viewer(), options, exitTimeout);
    ASSERT_TRUE(built.exitedWith(2)) << "the built viewer " << built.describe();
    EXPECT_TRUE(installed.exitedWith(2)) << "the installed viewer " << installed.describe();
    EXPECT_EQ(installed.err.rfind("Usage: celorama IMAGE_FILE\n", 0), 0u) << installed.err;
    EXPECT_EQ(installed.err, built.err);
    EXPECT_EQ(installed.out, "");
}

TEST_F(StagedInstallTest, InstalledViewerShowsTheInstalledSampleAndQuitsWithEscape)
{
    ViewerSession session;
    std::string error;
    ASSERT_TRUE(session.start(xvfbPath, ScreenSize{320, 240}, viewer(),
                              prefix() + "/share/celorama/sample.png", &error))
        << error;
    const ChildResult& result = session.quitWithEscape();
    EXPECT_TRUE(result.exitedWith(0)) << "the viewer " << result.describe();
    EXPECT_EQ(result.err, "");
}

// The version is the project's, given once in the build: the viewer and its manual page say it.
TEST_F(StagedInstallTest, InstalledViewerAndManualPageGiveTheProjectsVersion)
{
    ChildOptions options;
    options.env =
        withoutVariable(withoutVariable(currentEnvironment(), "DISPLAY"), "WAYLAND_DISPLAY");
    const ChildResult usage = runChild(viewer(), options, exitTimeout);
    const std::string lastLine = "\nVersion: " CELORAMA_VERSION "\n";
    ASSERT_GE(usage.err.size(), lastLine.size()) << usage.err;
    EXPECT_EQ(usage.err.substr(usage.err.size() - lastLine.size()), lastLine) << usage.err;

    const ChildResult page =
        runTool(gzipPath, {"-dc", prefix() + "/share/man/man1/celorama.1.gz"}, "", toolTimeout);
    ASSERT_TRUE(page.exitedWith(0)) << "gzip -dc " << page.describe();
    const std::string header = page.out.substr(0, page.out.find('\n', page.out.find(".TH ")));
    EXPECT_NE(header.find(".TH CELORAMA 1 "), std::string::npos) << header;
    EXPECT_NE(header.find(" \"celorama " CELORAMA_VERSION "\" "), std::string::npos) << header;
    EXPECT_EQ(page.out.find("@PROJECT_VERSION@"), std::string::npos);
}

// --- cpack -G DEB -----------------------------------------------------------------------------

std::vector<std::string> filesIn(const std::string& dir)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        if (entry.is_regular_file())
            names.push_back(entry.path().filename().string());
    }
    return names;
}

// The paths of everything but directories in a `dpkg-deb -c` listing, which is `tar -tv`'s.
std::set<std::string> packagedFiles(const std::string& listing)
{
    std::set<std::string> files;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == 'd')
            continue;
        files.insert(line.substr(line.rfind(' ') + 1));
    }
    return files;
}

// Each clause of a Depends field as its alternative package names, versions dropped.
std::vector<std::set<std::string>> dependencyClauses(const std::string& depends)
{
    std::vector<std::set<std::string>> clauses;
    std::istringstream clauseStream(depends);
    std::string clause;
    while (std::getline(clauseStream, clause, ',')) {
        std::set<std::string> names;
        std::istringstream alternatives(clause);
        std::string alternative;
        while (std::getline(alternatives, alternative, '|')) {
            std::istringstream words(alternative);
            std::string name;
            if (words >> name)
                names.insert(name);
        }
        clauses.push_back(names);
    }
    return clauses;
}

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

class DebianPackageTest : public ::testing::Test {
protected:
    std::string field(const std::string& name)
    {
        const ChildResult result = runTool(dpkgDebPath, {"-f", package_, name}, "", toolTimeout);
        EXPECT_TRUE(result.exitedWith(0)) << "dpkg-deb -f " << name << " " << result.describe();
        return trimmed(result.out);
    }

    TempDir work_;
    std::string package_;
};

TEST_F(DebianPackageTest, HoldsTheViewerAndItsFilesAndDependsOnTheLibrariesItLinks)
{
    ASSERT_FALSE(work_.path().empty()) << "cannot make a temporary directory";
    // -B keeps CPack's staging tree and the package out of the build tree.
    const ChildResult built = runTool(
        cpackPath, {"-G", "DEB", "--config", buildDir + "/CPackConfig.cmake", "-B", work_.path()},
        work_.path(), packageTimeout);
    ASSERT_TRUE(built.exitedWith(0)) << "cpack " << built.describe();
    const std::vector<std::string> made = filesIn(work_.path());
    ASSERT_EQ(made.size(), 1u) << "cpack should leave one package; " << built.describe();
    package_ = work_.file(made[0]);

    EXPECT_EQ(field("Package"), "celorama");
    // The project's version, as the build has it.
    EXPECT_EQ(field("Version"), CELORAMA_VERSION);
    EXPECT_EQ(made[0], "celorama_" CELORAMA_VERSION "_" + field("Architecture") + ".deb");
    EXPECT_EQ(field("Section"), "graphics");
    EXPECT_NE(field("Maintainer").find("<celorama-dev@lists.example.org>"), std::string::npos);
    // A summary line, then the long description on continuation lines.
    const std::string description = field("Description");
    EXPECT_EQ(description.rfind("Full-screen viewer for panoramic environment maps\n ", 0), 0u)
        << description;

    const ChildResult listing = runTool(dpkgDebPath, {"-c", package_}, "", toolTimeout);
    ASSERT_TRUE(listing.exitedWith(0)) << "dpkg-deb -c " << listing.describe();
    const std::set<std::string> expected{
        "./usr/bin/celorama",
        "./usr/share/applications/celorama.desktop",
        "./usr/share/celorama/sample.png",
        "./usr/share/doc/celorama/LICENSE",
        "./usr/share/doc/celorama/README.md",
        "./usr/share/man/man1/celorama.1.gz",
    };
    EXPECT_EQ(packagedFiles(listing.out), expected) << listing.out;

    const std::string depends = field("Depends");
    const auto clauses = dependencyClauses(depends);
    // The OpenGL library is libOpenGL (libopengl0) when linked through GLVND, else libGL.
    const std::vector<std::set<std::string>> needed{{"libglfw3"},
                                                    {"libpng16-16"},
                                                    {"libjpeg62-turbo"},
                                                    {"libexpat1"},
                                                    {"libopenexr-3-1-30"},
                                                    {"libwebp7"},
                                                    {"libwebpdemux2"},
                                                    {"libheif1"},
                                                    {"libglu1-mesa", "libglu1"},
                                                    {"libopengl0", "libgl1"}};
    for (const auto& anyOf : needed) {
        const bool listed = std::any_of(clauses.begin(), clauses.end(), [&](const auto& clause) {
            return std::any_of(anyOf.begin(), anyOf.end(),
                               [&](const std::string& name) { return clause.count(name) > 0; });
        });
        std::string names;
        for (const std::string& name : anyOf)
            names += " " + name;
        EXPECT_TRUE(listed) << "Depends: " << depends << "\nnames none of:" << names;
    }
}

}  // namespace
}  // namespace celorama_test
