// Removal of a file that may be read-only and of a work folder with everything in it, over the
// system-call table, the same on every system.
#include "pipeline/WorkFolderRemoval.h"

#include "platform/Platform.h"

#include <vector>

void DeleteFileAnyway(const std::string& path) {
    SystemError error;
    if (DeleteFileAt(path, error))
        return;
    bool readOnly = false;
    if (ReadReadOnlyMark(path, readOnly, error) && readOnly)
        ClearReadOnlyMark(path, error);
    DeleteFileAt(path, error);
}

void RemoveFolderTree(const std::string& path) {
    // The path is used as it is: with a trailing backslash the entry paths hold two in a row, which
    // both systems read as one.
    std::vector<FolderEntry> entries;
    SystemError error;
    // A listing that fails part way leaves the entries it found: they go, and the folder stays.
    if (!ListFolder(path, entries, error) && entries.empty())
        return;
    for (const FolderEntry& entry : entries) {
        std::string entryPath = path + "\\" + entry.Name;
        if (entry.Kind == EntryKind::Folder) {
            // Depth first: the subfolder is gone before the next entry here.
            RemoveFolderTree(entryPath);
        } else if (entry.Kind == EntryKind::Link) {
            // A link is removed itself, never what it points to; Windows removes a folder link
            // (junction or symbolic link) as a folder, not as a file.
            if (!DeleteFileAt(entryPath, error))
                RemoveEmptyFolder(entryPath, error);
        } else {
            DeleteFileAnyway(entryPath);
        }
    }
    RemoveEmptyFolder(path, error);
}
