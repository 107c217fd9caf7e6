#pragma once

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

// Stepping through the pictures of the shown picture's folder, in the order a listing of
// numbered files is read in. Names are file names within the folder, without its path.

enum class FolderStep { next, previous, first, last };

// The file's name in `path`, without its folder.
std::string fileNameOf(const std::string& path);

// The folder `path` lies in: "." for a bare name, "/" for a file at the root.
std::string folderOf(const std::string& path);

// The path of the file `name` in `folder`, as folderOf gives it: the bare name in ".".
std::string pathInFolder(const std::string& folder, const std::string& name);

// Whether a file whose name says nothing begins as a picture, as a listing found it, and the
// file as it was then: the same inode, size and time of last change mean the same bytes.
struct ContentVerdict {
    ino_t inode;
    off_t size;
    timespec changed;
    bool picture;
};

// What the last listing of a folder found by content, by file name.
using ContentVerdicts = std::map<std::string, ContentVerdict>;

// The names of the regular files in `directory` that the viewer opens: those named as a
// picture (isPictureName) and, whatever their names, those whose first bytes are a picture
// format's signature. Sorted by strverscmp, so "pano2" comes before "pano10". Empty when the
// directory cannot be read, which is no failure of the picture shown.
//
// The folder is listed again at every step, on the thread that answers the user, and a folder
// of pictures with their sidecar and log files may hold thousands whose names say nothing:
// given the verdicts of the last listing of the same folder, only the files that are new or
// changed since are opened, and `verdicts` is left holding this listing's.
std::vector<std::string> listPictureFolder(const std::string& directory,
                                           ContentVerdicts* verdicts = nullptr);

// The name `step` from `from` leads to among the sorted `names`, wrapping round at either end:
// `from` need not be among them (the folder changed since it was shown), next and previous then
// go to the names either side of where it would sort. `from` itself where the step leads back to
// it; "" when `names` is empty.
std::string stepInFolder(const std::vector<std::string>& names, const std::string& from,
                         FolderStep step);

// The name to try after `failed` would not open, on `step` from `origin`: on in the step's
// direction (first goes on as next, last as previous), each name once. "" once that comes back
// round to `origin` or past where it would sort, when the viewer keeps showing `origin`.
std::string stepPastFailure(const std::vector<std::string>& names, const std::string& origin,
                            const std::string& failed, FolderStep step);

// Where the picture at `path` is among its folder's sorted `names`: "[3/41]", 1-based; "" when
// it is not among them or is the only one.
std::string folderPlace(const std::string& path, const std::vector<std::string>& names);

// The window's title for the picture at `path`: its file name, the program's name and version,
// and its folderPlace where there is one: "pano.png - celorama 0.6 [3/41]".
std::string pictureTitle(const std::string& path, const std::vector<std::string>& names);
