#pragma once
#include "settings/BaseList.h"

// Turns the exchange archive of one enabled base into its filtered copy in the output folder,
// writing its progress and failures to the run log.
void ProcessBase(const BaseEntry& entry);
