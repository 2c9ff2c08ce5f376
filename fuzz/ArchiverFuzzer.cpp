// Any bytes as an exchange archive, extracted by this system's archiver as the pipeline extracts it:
// nothing may appear outside the work folder, and the work folder holds only regular files.
#include "platform/Archiver.h"
#include "platform/Platform.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Finding(const char* what, const fs::path& where) {
    std::fprintf(stderr, "archiver fuzzer: %s: %s\n", what, where.c_str());
    std::abort();
}

// A folder of its own for this fuzzer process, removed when the process ends normally; each input
// gets a fresh "run" folder inside it.
struct FuzzFolderOwner {
    fs::path Path;
    FuzzFolderOwner() {
        std::random_device random;
        Path = fs::temp_directory_path() / ("exchange-filter-archiver-fuzz-" + std::to_string(random()));
        fs::create_directories(Path);
    }
    ~FuzzFolderOwner() {
        std::error_code error;
        fs::remove_all(Path, error);
    }
};

const fs::path& FuzzFolder() {
    static const FuzzFolderOwner owner;
    return owner.Path;
}

// The archive's extension follows its first bytes, as an administrator's archive would be named.
std::string ArchiveNameFor(std::string_view bytes) {
    if (bytes.substr(0, 6) == std::string_view("7z\xBC\xAF\x27\x1C", 6))
        return "in.7z";
    if (bytes.substr(0, 4) == "Rar!")
        return "in.rar";
    return "in.zip";
}

std::string ReadBack(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const fs::path& root = FuzzFolder();
    const fs::path run = root / "run";
    std::error_code error;
    fs::remove_all(run, error);
    fs::create_directories(run / "TEMP0");
    const fs::path archive = run / ArchiveNameFor(bytes);
    {
        std::ofstream out(archive, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    // The pipeline composes the work folder with a trailing backslash.
    const std::string workFolder = (run / "TEMP0").string() + "\\";
    const int code = StartArchiver({"e", {"-y", "-ibck", "-o+"}, {archive.string(), "*.*", workFolder}});
    if (code == ArchiverNotStarted)
        Finding("the archiver did not start", archive);

    for (const fs::directory_entry& entry : fs::directory_iterator(root))
        if (entry.path() != run)
            Finding("an entry beside the run folder", entry.path());
    for (const fs::directory_entry& entry : fs::directory_iterator(run))
        if (entry.path() != archive && entry.path() != run / "TEMP0")
            Finding("an entry beside the archive and the work folder", entry.path());
    for (const fs::directory_entry& entry : fs::directory_iterator(run / "TEMP0"))
        if (!fs::is_regular_file(fs::symlink_status(entry.path())))
            Finding("an entry in the work folder that is not a regular file", entry.path());
    if (ReadBack(archive) != bytes)
        Finding("the archive was changed by extracting it", archive);

    fs::remove_all(run, error);
    return 0;
}
