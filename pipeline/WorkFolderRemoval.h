#pragma once
#include <string>

// Deletes a file; when the system refuses, a read-only bit is cleared (and only that bit) and the
// file is deleted once more, whatever the outcome.
void DeleteFileAnyway(const std::string& path);

// Deletes a folder with everything in it, best effort: a read-only file is retried once with its
// read-only bit cleared; a symbolic link is removed as an entry, never descended into.
void RemoveFolderTree(const std::string& path);
