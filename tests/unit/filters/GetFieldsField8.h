#pragma once
// The field-8 rule with field 8 taken as GetField delimits it: what the rule must give on every line
// where the two take field 8 alike. The unit tests and the field splitter fuzzer hold the rule to it.

#include "settings/FieldSplitter.h"

#include <string>

inline std::string ResetGetFieldsField8(std::string line) {
    FieldWalk walk{line};
    FieldPlace place;
    for (int step = 1; step <= 8; ++step) {
        if (walk.AtEnd || (step > 1 && walk.Position == 0))
            return line;
        place = StepField(walk);
    }
    return line.replace(place.Begin, place.End - place.Begin, "\"0|0|\"");
}
