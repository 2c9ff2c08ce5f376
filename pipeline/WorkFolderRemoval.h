#pragma once
#include <string>

// Deletes a folder with everything in it, best effort: a read-only file is retried once with its
// read-only bit cleared; a symbolic link is removed as an entry, never descended into.
void RemoveFolderTree(const std::string& path);
