#pragma once
// What one run hands to the processing of every base: the folders of the base list, the unload
// conditions and the run log. The driver makes it and owns the log; the pipeline only reads the rest.

#include "log/RunLog.h"
#include "settings/UnloadConditions.h"

#include <string>

struct StreamScratch;

struct Run {
    std::string InputFolder;  // the base list's folder of the incoming archives
    std::string OutputFolder; // the base list's folder of the filtered archives
    UnloadConditionList Conditions;
    RunLog* Log = nullptr;            // the driver's log, open for the whole run; written through a const Run
    StreamScratch* Scratch = nullptr; // the data stage's buffers, reused by every base; null: one per base
};
