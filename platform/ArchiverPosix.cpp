// The archiver on Linux: our own, on libarchive, with the meaning of WinRAR's two commands that the
// system sends.
//   e SWITCHES ARCHIVE [MASK...] FOLDER\   every regular file of the archive straight into FOLDER under
//                                         its bare name, overwriting
//   a SWITCHES ARCHIVE FOLDER\             the regular files of FOLDER (not its subfolders) under their
//                                         bare names; the files stay in FOLDER
// Exit codes as WinRAR's: 0 success, 1 warning, 2 fatal, 3 data (CRC) error, 7 command line,
// 9 the archive cannot be created.
//
// The parts, one file each: the names between archives and the system (ArchiverNamesPosix.cpp), the
// switches and masks (ArchiverCommandPosix.cpp), extraction (ArchiverExtractPosix.cpp), packing
// (ArchiverPackPosix.cpp); here the entry point.
#include "platform/ArchiverPosix.h"
#include "platform/Archiver.h"

int StartArchiver(const ArchiverCall& call) {
    ArchiverReason ignored;
    ArchiverReason& reason = call.Reason != nullptr ? *call.Reason : ignored;
    reason = ArchiverReason{};
    ArchiverOptions options = ReadSwitches(call.Switches);
    if (!options.Valid)
        return ArchiverCommandLineError;
    const std::vector<std::string>& arguments = call.Arguments;
    if (call.Command == "e") {
        // The archive, any masks, and the destination folder, written with its trailing separator.
        if (arguments.size() < 2 || !EndsWithSeparator(arguments.back()))
            return ArchiverCommandLineError;
        std::vector<std::string> masks(arguments.begin() + 1, arguments.end() - 1);
        return ExtractArchive(arguments.front(), masks, arguments.back(), reason);
    }
    if (call.Command == "a") {
        if (arguments.size() != 2 || !EndsWithSeparator(arguments.back()))
            return ArchiverCommandLineError;
        return PackFolder(arguments.front(), arguments.back(), reason);
    }
    return ArchiverCommandLineError;
}
