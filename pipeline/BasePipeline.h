#pragma once
#include "pipeline/Run.h"
#include "settings/BaseList.h"

// Turns the exchange archive of one enabled base into its filtered copy in the run's output folder,
// writing its progress and failures to the run's log.
void ProcessBase(const Run& run, const BaseEntry& entry);
