#include "filters/ConditionEvaluation.h"

#include "settings/FieldSplitter.h"

#include <algorithm>

namespace {

// The largest field number that the conditions up to the first type-1 one compare: those after it are
// never reached.
int LargestFieldNumber(SelectedConditions conditions, std::size_t from) {
    int largest = 0;
    for (std::size_t i = from; i < conditions.size(); ++i) {
        const UnloadCondition& condition = *conditions[i];
        if (condition.ConditionType == 1)
            break;
        if (condition.ConditionType >= 2 && condition.ConditionType <= 6)
            largest = std::max(largest, condition.FieldNumber);
    }
    return largest;
}

// Whether `field` is an item of the value list of condition `i`: the items split once by the
// selection, or split now when the selection was put together by hand.
bool InConditionList(SelectedConditions conditions, std::size_t i, std::string_view field) {
    if (conditions.Lists.size() == conditions.size())
        return HasListItem(conditions.Lists[i], field);
    return IsInValueList(field, conditions[i]->Value);
}

} // namespace

bool IsInValueList(std::string_view field, std::string_view value) {
    const std::size_t items = ListItemCount(value);
    // Items 1, 2, 3... are the fields GetField gives for those numbers; one walk yields them in turn.
    FieldWalk walk{value};
    for (std::size_t k = 0; k < items; ++k) {
        const FieldPlace place = StepField(walk);
        if (value.substr(place.Begin, place.End - place.Begin) == field)
            return true;
    }
    return false;
}

namespace {

// The verdict of condition `i`, of types 2 to 6, on its field: a type-6 condition sets the latch when
// its value matches, and gives the latch when not.
inline bool ConditionVerdict(SelectedConditions conditions, std::size_t i, std::string_view field,
                             bool& matchLatch) {
    const UnloadCondition& condition = *conditions[i];
    switch (condition.ConditionType) {
    case 2:
        return SameText(field, condition.Value);
    case 3:
        return !SameText(field, condition.Value);
    case 4:
        return InConditionList(conditions, i, field);
    case 5:
        return !InConditionList(conditions, i, field);
    default: // 6
        if (SameText(field, condition.Value)) {
            matchLatch = true;
            return true;
        }
        return matchLatch;
    }
}

} // namespace

bool EvaluateConditions(SelectedConditions conditions, std::string_view line, bool& matchLatch) {
    if (conditions.size() == 1) {
        // Most kinds have one condition: its field alone, without the walk kept for many.
        const UnloadCondition& condition = *conditions[0];
        if (condition.ConditionType == 1)
            return false;
        if (condition.ConditionType < 2 || condition.ConditionType > 6)
            return true;
        return ConditionVerdict(conditions, 0, GetField(line, condition.FieldNumber), matchLatch);
    }
    bool keep = true;
    // The line is split once, on the first condition that compares a field.
    LineFields fields;
    bool split = false;
    for (std::size_t i = 0; i < conditions.size(); ++i) {
        const UnloadCondition* condition = conditions[i];
        if (condition->ConditionType == 1)
            return false;
        if (condition->ConditionType < 2 || condition->ConditionType > 6)
            continue;
        if (!split) {
            SplitLine(fields, line, LargestFieldNumber(conditions, i));
            split = true;
        }
        keep = ConditionVerdict(conditions, i, FieldOf(fields, condition->FieldNumber), matchLatch);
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
