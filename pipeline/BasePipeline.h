#pragma once
#include "pipeline/Run.h"
#include "settings/BaseList.h"

// Turns the exchange archive of one enabled base into its filtered copy in the run's output folder,
// writing its progress and failures to the run's log. True when the new archive is in its place.
bool ProcessBase(const Run& run, const BaseEntry& entry);

// One warning line when work folders of earlier runs stand in the run's input folder: their names
// and the total size of what they hold, which may be data that was never filtered.
void WarnOfLeftoverWorkFolders(const Run& run);
