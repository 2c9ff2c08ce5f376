#pragma once
// The data stage that streams: the data file is read through a bounded buffer, each document, row and
// catalog item is judged as soon as the line that decides it has been read, and what stays goes to
// the new file at once. What is held at a time is the open groups, the kind lines and latch of the
// document, row group or catalog group being read, and the text in hand. The new file holds the same bytes as
// the whole-tree stage writes, and the counts are the ones its filters log.
//
// A file that streaming cannot decide on the fly is left to the whole-tree stage (NeedsTree): a
// level-1 group whose name, known only at its end, is not the one it had when its first member began.

#include "datafile/DataFileReader.h"
#include "datafile/DataFileWriter.h"
#include "datafile/NodeTree.h"
#include "filters/FilterCounts.h"
#include "platform/Platform.h"
#include "settings/UnloadConditions.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// The threads that read the parts of a list (the Documents group's, a catalog group's items), with
// what each holds (StreamFilter.cpp).
struct PartWorkerPool;
struct PartWorkerPoolEnd {
    void operator()(PartWorkerPool* workers) const;
};

// The documents of the Documents group and the items of a catalog group are read in parts of about
// this size, on up to so many threads.
inline constexpr std::size_t DefaultPartSize = std::size_t{256} << 10;
inline constexpr std::size_t DefaultPartThreads = 4;

// The buffers and the pool of the stage, made once per run and reused by every base.
struct StreamScratch {
    NodePool Pool;
    NodeList* Anchor = nullptr; // keeps the pool's slabs between bases
    StreamReader Reader;
    DataFileOutput Output;
    std::string Tag;      // the name of the level-1 group being read, as its first member began
    std::string KindLine; // the kind line of the catalog group being read
    // Lists in parts (see ReadParts): the size of a part (0 for none) and the threads that read them
    // (0: the stage reads them itself, one after the other).
    std::size_t PartSize = 0;
    std::size_t PartThreads = 0;
    std::size_t PartsRead = 0; // of the last file: parts read and put in
    std::unique_ptr<PartWorkerPool, PartWorkerPoolEnd> PartWorkers;

    StreamScratch();
    StreamScratch(const StreamScratch&) = delete;
    StreamScratch& operator=(const StreamScratch&) = delete;
    ~StreamScratch();
};

enum class StreamOutcome {
    Written,     // the new file is complete
    WriteFailed, // the file was read and well-formed, the new file could not be written (Error)
    Malformed,   // at ErrorOffset; the new file is incomplete
    CannotOpen,  // the data file could not be opened (Error)
    ReadFailed,  // the data file could not be read completely (Error)
    NeedsTree,   // only the whole-tree stage gives this file's result; the new file is incomplete
};

// What the stage found, for the log lines that the caller writes once the file is read.
struct StreamFilterResult {
    StreamOutcome Outcome = StreamOutcome::Written;
    std::size_t ErrorOffset = 0; // for Malformed: where reading stopped, and what stands there
    std::string ErrorFound;
    SystemError Error;
    // What the filters counted, as the whole-tree filters count one data file; empty unless the
    // outcome is Written or WriteFailed.
    FilterCounts Counts;
};

// Filters the data file at `dataFile` into a new file at `newFile` (created or truncated; left as it
// is on any outcome but Written, for the caller to delete). An empty `newFile` writes nothing: the
// file is only read and judged. When memory runs out, std::bad_alloc comes through with both files
// closed and what the stage held given back to the scratch; the new file is the caller's to delete.
StreamFilterResult StreamFilterDataFile(StreamScratch& scratch, const std::string& dataFile,
                                        const std::string& newFile, std::string_view baseName,
                                        const UnloadConditionList& conditions,
                                        std::size_t chunk = StreamChunkSize);

// The same from bytes in memory to `out`, read `chunk` bytes at a time.
StreamFilterResult StreamFilterDataBytes(StreamScratch& scratch, std::string_view bytes, std::string& out,
                                         std::string_view baseName, const UnloadConditionList& conditions,
                                         std::size_t chunk = StreamChunkSize);
