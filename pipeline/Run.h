#pragma once
// What one run hands to the processing of every base: the folders of the base list, the unload
// conditions and the run log. The driver makes it and owns the log; the pipeline only reads the rest,
// and fills the dry run's record of the base when there is one.

#include "filters/FilterCounts.h"
#include "log/RunLog.h"
#include "settings/UnloadConditions.h"

#include <string>

struct StreamScratch;

// What a dry run learns of one base: the pipeline stops after the filters, writing nothing back and
// packing nothing, and leaves the work folder to the dry run, which removes it.
struct BaseDryRun {
    std::string WorkFolder; // the work folder the base made; empty when it made none
    bool Filtered = false;  // the filters ran to their end: the base would have gone on to be packed
    FilterCounts Counts;
};

struct Run {
    std::string InputFolder;  // the base list's folder of the incoming archives
    std::string OutputFolder; // the base list's folder of the filtered archives
    UnloadConditionList Conditions;
    RunLog* Log = nullptr;            // the driver's log, open for the whole run; written through a const Run
    StreamScratch* Scratch = nullptr; // the data stage's buffers, reused by every base; null: one per base
    BaseDryRun* DryRun = nullptr;     // set for a dry run, one base at a time; filled through a const Run
    long long ArchiverTimeLimitMinutes = 0; // an archiver still running after so long is ended; 0: never
};
