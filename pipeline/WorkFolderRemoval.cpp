// Removal of a file that may be read-only and of a work folder with everything in it, over the
// system-call table, the same on every system.
#include "pipeline/WorkFolderRemoval.h"

#include "platform/Platform.h"

void DeleteFileAnyway(const std::string& path) {
    if (System.DeleteFileAt(path))
        return;
    std::uint32_t attributes = System.ReadAttributes(path);
    if (attributes != InvalidAttributes && (attributes & AttributeReadOnly) != 0)
        System.WriteAttributes(path, attributes & ~AttributeReadOnly);
    System.DeleteFileAt(path);
}

void RemoveFolderTree(const std::string& path) {
    // The path is used as it is: with a trailing backslash the pattern and the entry paths hold two in
    // a row, which both systems read as one.
    FoundEntry entry;
    ListingHandle listing = System.ListFirst(path + "\\*.*", entry);
    if (listing == NoListing)
        return;
    do {
        if (entry.Name == "." || entry.Name == "..")
            continue;
        std::string entryPath = path + "\\" + entry.Name;
        bool folder = (entry.Attributes & AttributeFolder) != 0;
        bool link = (entry.Attributes & AttributeLink) != 0;
        if (folder && !link) {
            // Depth first: the subfolder is gone before the listing here goes on.
            RemoveFolderTree(entryPath);
        } else if (folder) {
            // A link to a folder is removed itself, never what it points to; Windows removes a
            // folder link (junction or symbolic link) as a folder, not as a file.
            if (!System.DeleteFileAt(entryPath))
                System.RemoveFolderAt(entryPath);
        } else {
            DeleteFileAnyway(entryPath);
        }
    } while (System.ListNext(listing, entry));
    System.ListClose(listing);
    System.RemoveFolderAt(path);
}
