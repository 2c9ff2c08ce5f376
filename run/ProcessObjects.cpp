// The process-wide objects of a run, defined in one place so that they are created in this order
// (and destroyed in the reverse order at process end).
#include "run/RunLog.h"
#include "settings/BaseList.h"
#include "settings/UnloadConditions.h"

std::string InputFolder;
std::string OutputFolder;
UnloadConditionList ConditionList;
RunLogFile RunLog;
std::string LogStamp;

namespace {

// Destroying the run log closes the file if it is still open (the early exits of a run leave it so).
struct CloseRunLogAtExit {
    ~CloseRunLogAtExit() { CloseRunLog(RunLog); }
} closeRunLogAtExit;

} // namespace
