// The dry run, base by base: the pipeline with a dry-run record stops after the filters; the lines it
// wrote to a log in memory (the count lines, or a failure and what follows it) are shown as the run
// log would hold them, without their stamps, then the table made from the filters' counts.
#include "run/DryRun.h"

#include "filters/FilterCounts.h"
#include "filters/StreamFilter.h"
#include "log/RunLog.h"
#include "pipeline/BasePipeline.h"
#include "pipeline/PipelineMessages.h"
#include "pipeline/Run.h"
#include "pipeline/WorkFolderRemoval.h"
#include "platform/Console.h"
#include "platform/Platform.h"
#include "run/CommandLineMessages.h"
#include "run/ConsoleModes.h"
#include "run/ExitStatus.h"
#include "run/RunMessages.h"
#include "settings/BaseList.h"
#include "settings/SettingsCheck.h"
#include "settings/UnloadConditions.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// The progress lines of a base, which the dry run leaves out: they say nothing that the table does not.
constexpr std::string_view ProgressTexts[] = {ArchiveProcessingStarted.View(), DataFileLoading.View(),
                                              DocumentsProcessing.View(), CatalogsProcessing.View()};

std::string Padded(std::string_view text, std::size_t width, bool right) {
    std::string padding(width > text.size() ? width - text.size() : 0, ' ');
    return right ? padding + std::string(text) : std::string(text) + padding;
}

std::string Number(std::size_t count) {
    return PlainNumber(static_cast<long long>(count));
}

// The lines the base wrote to the log in memory, without their stamps and without its progress lines.
std::string LoggedLines(const std::string& lines, std::string_view baseName) {
    std::string shown;
    std::size_t start = 0;
    while (start < lines.size()) {
        std::size_t end = lines.find("\r\n", start);
        if (end == std::string::npos)
            end = lines.size();
        std::string_view line = std::string_view(lines).substr(start, end - start);
        start = end + 2;
        // The stamp ends with the first ": "; the colons inside it are followed by digits.
        const std::size_t stampEnd = line.find(": ");
        if (stampEnd != std::string_view::npos)
            line.remove_prefix(stampEnd + 2);
        const bool progress = std::any_of(std::begin(ProgressTexts), std::end(ProgressTexts), [&](auto text) {
            return line.size() == 1 + baseName.size() + text.size() &&
                   line.substr(1, baseName.size()) == baseName && line.substr(1 + baseName.size()) == text;
        });
        if (!progress)
            shown += std::string(line) + "\n";
    }
    return shown;
}

// The kinds of one object class in a table: the kind, before, after, and for documents the rows removed.
// A kind for which this base has conditions of `objectClass` but nothing went is marked.
std::string KindTable(const KindCountMap& kinds, std::string_view kindColumn, bool withRows, const Run& run,
                      std::int32_t objectClass, std::string_view baseName) {
    std::size_t kindWidth = kindColumn.size();
    for (const auto& [kind, counts] : kinds)
        kindWidth = std::max(kindWidth, kind.size());
    const std::size_t beforeWidth = std::max<std::size_t>(BeforeColumn.View().size(), 7);
    const std::size_t afterWidth = std::max<std::size_t>(AfterColumn.View().size(), 7);
    const std::size_t rowsWidth = RowsRemovedColumn.View().size();

    std::string table = "  " + Padded(kindColumn, kindWidth, false) + "  " +
                        Padded(BeforeColumn.View(), beforeWidth, true) + "  " +
                        Padded(AfterColumn.View(), afterWidth, true);
    if (withRows)
        table += "  " + Padded(RowsRemovedColumn.View(), rowsWidth, true);
    table += "\n";
    for (const auto& [kind, counts] : kinds) {
        std::string line = "  " + Padded(kind, kindWidth, false) + "  " +
                           Padded(Number(counts.Before), beforeWidth, true) + "  " +
                           Padded(Number(counts.After), afterWidth, true);
        if (withRows)
            line += "  " + Padded(Number(counts.RowsRemoved), rowsWidth, true);
        // The rows removed are the row kinds' doing, not this kind's conditions.
        if (counts.Before == counts.After &&
            !SelectConditions(run.Conditions, objectClass, baseName, kind).empty())
            line += "  " + std::string(NothingRemoved.View());
        table += line + "\n";
    }
    return table;
}

std::string ClassName(std::int32_t objectClass) {
    switch (objectClass) {
    case ClassDocuments:
        return std::string(ClassDocumentsName.View());
    case ClassCatalogItems:
        return std::string(ClassCatalogItemsName.View());
    case ClassDocumentRows:
        return std::string(ClassDocumentRowsName.View());
    default:
        return std::string(ClassOtherName.View()) + std::to_string(objectClass) + " ";
    }
}

// Whether objects of the class and kind occur in the data file; a class other than the three names none.
bool KindOccurs(const FilterCounts& counts, std::int32_t objectClass, std::string_view kind) {
    switch (objectClass) {
    case ClassDocuments:
        return counts.DocumentKinds.find(kind) != counts.DocumentKinds.end();
    case ClassCatalogItems:
        return counts.CatalogKinds.find(kind) != counts.CatalogKinds.end();
    case ClassDocumentRows:
        return counts.RowKinds.find(kind) != counts.RowKinds.end();
    default:
        return false;
    }
}

// The kinds named by the base's conditions that no object of their class in the data file has, each
// once, in the order of the conditions file; empty when there is none.
std::string KindsNotFound(const Run& run, std::string_view baseName, const FilterCounts& counts) {
    std::vector<std::pair<std::int32_t, std::string_view>> named;
    std::string list;
    for (const UnloadCondition& condition : ConditionRecords(run.Conditions)) {
        if (condition.BaseName != baseName || KindOccurs(counts, condition.ObjectClass, condition.ObjectKind))
            continue;
        const std::pair<std::int32_t, std::string_view> key{condition.ObjectClass, condition.ObjectKind};
        if (std::find(named.begin(), named.end(), key) != named.end())
            continue;
        named.push_back(key);
        list += (list.empty() ? "" : ", ") + ClassName(condition.ObjectClass) + Quoted(condition.ObjectKind);
    }
    return list.empty() ? list : std::string(KindsNotInData.View()) + list + "\n";
}

// The base names of the conditions that no entry of the base list has, each once, in file order.
std::string BasesNotFound(const Run& run, const std::vector<BaseEntry>& entries) {
    std::vector<std::string_view> named;
    std::string list;
    for (const UnloadCondition& condition : ConditionRecords(run.Conditions)) {
        const bool listed = std::any_of(entries.begin(), entries.end(), [&](const BaseEntry& entry) {
            return entry.BaseName == condition.BaseName;
        });
        if (listed || std::find(named.begin(), named.end(), condition.BaseName) != named.end())
            continue;
        named.push_back(condition.BaseName);
        list += (list.empty() ? "" : ", ") + Quoted(condition.BaseName);
    }
    return list.empty() ? list : std::string(BasesNotListed.View()) + list + "\n";
}

// One base through the pipeline up to its filters, and what the console shows of it. True when the
// filters ran to their end.
bool DryRunBase(Run& run, RunLog& log, const BaseEntry& entry) {
    BaseDryRun base;
    run.DryRun = &base;
    log.Lines.clear();
    ProcessBase(run, entry);
    run.DryRun = nullptr;
    if (!base.WorkFolder.empty())
        RemoveFolderTree(base.WorkFolder);

    std::string text = std::string(DryRunBaseHeading.View()) + entry.BaseName +
                       std::string(DryRunBaseArchive.View()) + entry.ArchiveName + ":\n" +
                       LoggedLines(log.Lines, entry.BaseName);
    if (base.Filtered) {
        const FilterCounts& counts = base.Counts;
        if (counts.DocumentKinds.empty())
            text += std::string(NoDocuments.View()) + "\n";
        else
            text += KindTable(counts.DocumentKinds, DocumentKindColumn.View(), true, run, ClassDocuments,
                              entry.BaseName);
        if (counts.CatalogKinds.empty())
            text += std::string(NoCatalogs.View()) + "\n";
        else
            text += KindTable(counts.CatalogKinds, CatalogKindColumn.View(), false, run, ClassCatalogItems,
                              entry.BaseName);
        text += KindsNotFound(run, entry.BaseName, counts);
    }
    WriteConsoleText(ConsoleStream::Output, text);
    return base.Filtered;
}

} // namespace

int DryRunSettingsFolder(const std::string& argument) {
    const std::string folder = SettingsFolderOf(argument);
    // Opened as a run opens them, so that a file the run would refuse is refused here too.
    std::string conditionsBytes;
    std::string baseListBytes;
    if (!ReadSettingsForConsole(folder + ConditionsFileName, OpenMode::ReadWriteExisting,
                                NoAccessToConditionsFile, CannotOpenConditionsFile, conditionsBytes) ||
        !ReadSettingsForConsole(folder + BaseListFileName, OpenMode::ReadWriteExisting, NoAccessToBaseList,
                                CannotOpenBaseList, baseListBytes))
        return ExitNotStarted;

    std::string heading = std::string(DryRunFolder.View()) + folder + "\n";
    for (const SettingsFinding& finding :
         CheckSettings(conditionsBytes, baseListBytes, {ConditionsFileName, BaseListFileName}).Findings)
        heading += FindingLine(finding) + "\n";
    WriteConsoleText(ConsoleStream::Output, heading);

    // The lines the pipeline writes stay in memory: the run log is not touched.
    RunLog log;
    OpenMemoryLog(log);
    Run run;
    run.Log = &log;
    StreamScratch scratch;
    run.Scratch = &scratch;
    LoadConditions(run.Conditions, std::move(conditionsBytes));
    BaseList bases = LoadBaseList(baseListBytes);
    run.InputFolder = std::move(bases.InputFolder);
    run.OutputFolder = std::move(bases.OutputFolder);

    std::size_t enabled = 0;
    std::size_t failed = 0;
    for (const BaseEntry& entry : bases.Entries) {
        if (!entry.Enabled)
            continue;
        ++enabled;
        if (!DryRunBase(run, log, entry))
            ++failed;
    }

    Say(ConsoleStream::Output, BasesNotFound(run, bases.Entries) + std::string(DryRunSummary.View()) +
                                   Number(enabled) + std::string(DryRunSummaryDone.View()) +
                                   Number(enabled - failed) + std::string(DryRunSummaryFailed.View()) +
                                   Number(failed) + std::string(DryRunSummaryEnd.View()));
    return failed == 0 ? ExitDone : ExitBaseFailed;
}
