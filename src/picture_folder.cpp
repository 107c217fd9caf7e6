#include "picture_folder.h"

#include "command_line.h"
#include "picture_formats.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Numbers within names by their value, as strverscmp reads them.
bool sortsBefore(const std::string& a, const std::string& b)
{
    return ::strverscmp(a.c_str(), b.c_str()) < 0;
}

// Whether going on forward from `from` (not itself) to `to`, round past the last name, passes
// where `name` sorts.
bool passesForward(const std::string& from, const std::string& to, const std::string& name)
{
    if (sortsBefore(from, to))
        return sortsBefore(from, name) && !sortsBefore(to, name);
    return sortsBefore(from, name) || !sortsBefore(to, name);
}

// As passesForward, going back from `from` to `to`, round past the first name.
bool passesBackward(const std::string& from, const std::string& to, const std::string& name)
{
    if (sortsBefore(to, from))
        return !sortsBefore(name, to) && sortsBefore(name, from);
    return !sortsBefore(name, to) || sortsBefore(name, from);
}

const ContentVerdict* lastVerdict(const ContentVerdicts* verdicts, const std::string& name)
{
    if (!verdicts)
        return nullptr;
    const auto found = verdicts->find(name);
    return found == verdicts->end() ? nullptr : &found->second;
}

// Whether the file at `path`, as `status` finds it, begins as a picture: as `last` found it
// where it is still the same file, otherwise by its first bytes.
ContentVerdict verdictOn(const std::string& path, const struct stat& status,
                         const ContentVerdict* last)
{
    ContentVerdict verdict{status.st_ino, status.st_size, status.st_ctim, false};
    if (last && last->inode == verdict.inode && last->size == verdict.size &&
        last->changed.tv_sec == verdict.changed.tv_sec &&
        last->changed.tv_nsec == verdict.changed.tv_nsec)
        verdict.picture = last->picture;
    else
        verdict.picture = formatForContent(path.c_str()) != nullptr;
    return verdict;
}

}  // namespace

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string fileNameOf(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

std::string pathInFolder(const std::string& folder, const std::string& name)
{
    if (folder == ".")
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::vector<std::string> listPictureFolder(const std::string& directory, ContentVerdicts* verdicts)
{
    std::vector<std::string> names;
    ContentVerdicts found;
    DIR* folder = ::opendir(directory.c_str());
    if (!folder)
        return names;
    while (const dirent* entry = ::readdir(folder)) {
        const bool named = isPictureName(entry->d_name);
        // The directory says what most entries are; a link, or a file system that does not
        // say, takes a look at the file.
        if (named && entry->d_type == DT_REG) {
            names.push_back(entry->d_name);
            continue;
        }
        const std::string path = pathInFolder(directory, entry->d_name);
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
            continue;
        if (named) {
            names.push_back(entry->d_name);
            continue;
        }
        const ContentVerdict verdict =
            verdictOn(path, status, lastVerdict(verdicts, entry->d_name));
        if (verdict.picture)
            names.push_back(entry->d_name);
        found.emplace(entry->d_name, verdict);
    }
    ::closedir(folder);
    if (verdicts)
        *verdicts = std::move(found);
    std::sort(names.begin(), names.end(), sortsBefore);
    return names;
}

std::string stepInFolder(const std::vector<std::string>& names, const std::string& from,
                         FolderStep step)
{
    if (names.empty())
        return "";
    switch (step) {
    case FolderStep::next: {
        const auto after = std::upper_bound(names.begin(), names.end(), from, sortsBefore);
        return after == names.end() ? names.front() : *after;
    }
    case FolderStep::previous: {
        const auto at = std::lower_bound(names.begin(), names.end(), from, sortsBefore);
        return at == names.begin() ? names.back() : *(at - 1);
    }
    case FolderStep::first:
        return names.front();
    case FolderStep::last:
        break;
    }
    return names.back();
}

std::string stepPastFailure(const std::vector<std::string>& names, const std::string& origin,
                            const std::string& failed, FolderStep step)
{
    const bool forward = step == FolderStep::next || step == FolderStep::first;
    const std::string onward =
        stepInFolder(names, failed, forward ? FolderStep::next : FolderStep::previous);
    if (onward.empty())
        return "";
    const bool cameRound =
        forward ? passesForward(failed, onward, origin) : passesBackward(failed, onward, origin);
    return cameRound ? "" : onward;
}

std::string folderPlace(const std::string& path, const std::vector<std::string>& names)
{
    const auto at = std::find(names.begin(), names.end(), fileNameOf(path));
    if (at == names.end() || names.size() < 2)
        return "";
    return "[" + std::to_string(at - names.begin() + 1) + "/" + std::to_string(names.size()) + "]";
}

std::string pictureTitle(const std::string& path, const std::vector<std::string>& names)
{
    const std::string title = fileNameOf(path) + " - " + nameAndVersion;
    const std::string place = folderPlace(path, names);
    return place.empty() ? title : title + " " + place;
}
