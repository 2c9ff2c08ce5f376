#pragma once
// What one run hands to the processing of every base: the folders of the base list, the unload
// conditions and the run log. The driver makes it and owns the log; the pipeline only reads the rest.

#include "log/RunLog.h"
#include "settings/UnloadConditions.h"

#include <string>

struct Run {
    std::string InputFolder;  // the base list's folder of the incoming archives
    std::string OutputFolder; // the base list's folder of the filtered archives
    UnloadConditionList Conditions;
    RunLog* Log = nullptr; // the driver's log, open for the whole run; written through a const Run
    long long ArchiverTimeLimitMinutes = 0; // an archiver still running after so long is ended; 0: never
};
