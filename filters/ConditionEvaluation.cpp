#include "filters/ConditionEvaluation.h"

#include "settings/FieldSplitter.h"

bool IsInValueList(std::string_view field, std::string_view value) {
    // One item more than the commas, a comma in the very first place left out (it separates nothing).
    std::size_t items = 1;
    for (std::size_t i = 1; i < value.size(); ++i) {
        if (value[i] == ',')
            ++items;
    }
    // Items 1, 2, 3... are the fields GetField gives for those numbers; one walk yields them in turn.
    FieldWalk walk{value};
    for (std::size_t k = 0; k < items; ++k) {
        const FieldPlace place = StepField(walk);
        if (value.substr(place.Begin, place.End - place.Begin) == field)
            return true;
    }
    return false;
}

bool EvaluateConditions(SelectedConditions conditions, std::string_view line, bool& matchLatch) {
    bool keep = true;
    for (const UnloadCondition* condition : conditions) {
        if (condition->ConditionType == 1)
            return false;
        if (condition->ConditionType < 2 || condition->ConditionType > 6)
            continue;
        const std::string_view field = GetField(line, condition->FieldNumber);
        const bool equal = field == condition->Value;
        switch (condition->ConditionType) {
        case 2:
            keep = equal;
            break;
        case 3:
            keep = !equal;
            break;
        case 4:
            keep = IsInValueList(field, condition->Value);
            break;
        case 5:
            keep = !IsInValueList(field, condition->Value);
            break;
        case 6:
            if (equal) {
                keep = true;
                matchLatch = true;
            } else {
                keep = matchLatch;
            }
            break;
        default:
            break;
        }
    }
    return keep;
}

bool HasRemoveCondition(SelectedConditions conditions) {
    for (const UnloadCondition* condition : conditions) {
        if (condition->ConditionType == 1)
            return true;
    }
    return false;
}

DataNode* MemberOf(const DataNode* node, std::size_t index) {
    if (node == nullptr || node->Children == nullptr)
        return nullptr;
    NodeLink* link = node->Children->First;
    for (; link != nullptr && index > 0; --index)
        link = link->Next;
    return link == nullptr ? nullptr : link->Node;
}

DataNode* LineMemberOf(const DataNode* node, std::size_t index) {
    DataNode* member = MemberOf(node, index);
    return member != nullptr && member->Children == nullptr ? member : nullptr;
}
