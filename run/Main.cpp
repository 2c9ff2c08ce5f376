// The top of the program: the entry point hands its arguments to the run driver.
#include "run/RunDriver.h"

int main(int argc, char** argv) {
    return RunExchangeFilter(argc, argv);
}
