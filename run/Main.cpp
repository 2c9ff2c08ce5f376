#include "run/RunDriver.h"

int main(int argc, char** argv) {
    return RunExchangeFilter(argc, argv);
}
