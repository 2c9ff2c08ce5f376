#include "run/RunDriver.h"

int RunExchangeFilter(int, char**) { return 1; }
