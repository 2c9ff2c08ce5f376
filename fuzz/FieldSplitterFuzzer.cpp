// GetField, IsInValueList and the field-8 rule on any bytes: nothing is read outside the line or the
// value, each held in a heap buffer of exactly its size, a field is always a piece of its line, and
// the rule changes GetField's field 8 wherever the two take field 8 alike.
#include "filters/CatalogFilter.h"
#include "filters/ConditionEvaluation.h"
#include "settings/FieldSplitter.h"
#include "tests/unit/filters/GetFieldsField8.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void Finding(const char* what) {
    std::fprintf(stderr, "field splitter fuzzer: %s\n", what);
    std::abort();
}

// A copy in a buffer of exactly `size` bytes (a zero-sized buffer for nothing).
std::unique_ptr<char[]> ExactCopy(const std::uint8_t* bytes, std::size_t size) {
    std::unique_ptr<char[]> copy(new char[size]);
    if (size > 0)
        std::memcpy(copy.get(), bytes, size);
    return copy;
}

void CheckInside(std::string_view piece, std::string_view whole) {
    if (piece.empty())
        return;
    if (piece.data() < whole.data() || piece.data() + piece.size() > whole.data() + whole.size())
        Finding("a field that is not a piece of its line");
}

} // namespace

// Layout of an input: the field number (a signed byte), the length of the line part (one byte, as a
// share of what follows), then the line and the value list.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const int fieldNumber = static_cast<std::int8_t>(data[0]);
    const std::size_t rest = size - 2;
    const std::size_t lineSize = rest * data[1] / 255;
    std::unique_ptr<char[]> lineBytes = ExactCopy(data + 2, lineSize);
    std::unique_ptr<char[]> valueBytes = ExactCopy(data + 2 + lineSize, rest - lineSize);
    const std::string_view line(lineBytes.get(), lineSize);
    const std::string_view value(valueBytes.get(), rest - lineSize);

    const std::string_view field = GetField(line, fieldNumber);
    CheckInside(field, line);
    if (fieldNumber < 1 && !field.empty())
        Finding("a field number below 1 gives a field");
    for (int n = 1; n <= 4; ++n)
        CheckInside(GetField(line, n), line);
    for (int n = 1; n <= 4; ++n)
        CheckInside(GetField(value, n), value);

    (void)IsInValueList(field, value);
    (void)IsInValueList(line, value);

    // Only a doubled quote before a comma, or a quoted value that begins with a comma, makes the rule's
    // field 8 other than GetField's.
    std::string changed;
    const bool reset = ResetField8Into(line, changed);
    if (line.find("\"\",") == std::string_view::npos && line.find(",\",") == std::string_view::npos &&
        (reset ? changed : std::string(line)) != ResetGetFieldsField8(std::string(line)))
        Finding("the field-8 rule changes another field than GetField's field 8");

    // An item is a field of the list, so the list's own first field is always found in it, unless the
    // list begins with a comma and a quote (then the splitter gives no plain first field).
    const std::string_view firstItem = GetField(value, 1);
    if (!value.empty() && firstItem == value && !IsInValueList(firstItem, value))
        Finding("a list without commas does not hold its own text");
    return 0;
}
