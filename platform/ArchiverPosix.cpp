#include "platform/Archiver.h"

int StartArchiver(const ArchiverCall&) { return ArchiverNotStarted; }
