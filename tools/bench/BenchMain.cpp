// exchange-bench: how fast the data file goes through the reader and the writer, beside a plain copy.
//   exchange-bench [--dir FOLDER] [--seed N] [SIZE_MB ...]      (default sizes: 250 500)
// For every size it generates a data file in FOLDER (default: the system's temporary folder), then
// runs every stage in a fresh process of its own, twice, and prints the better time, MB/s, the ratio
// to the plain copy and the peak memory of that process. Stages are listed in `Stages`; a stage is one
// routine from an input file to an output file.
//   exchange-bench --stage NAME INPUT OUTPUT     runs one stage and prints "seconds peak-kB"
// Build it in Release for figures that mean something.

#include "datafile/DataFileReader.h"
#include "datafile/DataFileWriter.h"
#include "platform/Platform.h"
#include "tools/generator/DataFileGenerator.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A plain copy as cp makes it: the whole file read, then written to a new file.
bool CopyStage(const std::string& input, const std::string& output) {
    FileHandle in = System.OpenFileAt(input, OpenMode::ReadExisting);
    if (in == NoFile)
        return false;
    long long size = System.FileSizeOf(in);
    if (size < 0) {
        System.CloseFileHandle(in);
        return false;
    }
    std::vector<char> bytes(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        long long got = System.ReadFromFile(in, bytes.data() + done, bytes.size() - done);
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    System.CloseFileHandle(in);
    if (done != bytes.size())
        return false;
    FileHandle out = System.OpenFileAt(output, OpenMode::WriteNew);
    if (out == NoFile)
        return false;
    bool written = System.WriteToFile(out, bytes.data(), bytes.size());
    return System.CloseFileHandle(out) && written;
}

// The data file read into the tree and written back.
bool ReadWriteStage(const std::string& input, const std::string& output) {
    DataFileRead read = ReadDataFile(input);
    if (read.Status != DataFileStatus::Read)
        return false;
    bool written = WriteDataFile(output, *CurrentNode(*read.Top)->Children);
    FreeNodeList(read.Top);
    return written;
}

struct Stage {
    const char* Name;
    bool (*Run)(const std::string& input, const std::string& output);
};

const Stage Stages[] = {
    {"copy", CopyStage},
    {"read+write", ReadWriteStage},
};

// The peak resident memory of this process in kB; -1 where the system does not say.
long long PeakMemoryKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmHWM:") == 0)
            return std::atoll(line.c_str() + 6);
    }
    return -1;
}

int RunStage(const std::string& name, const std::string& input, const std::string& output) {
    for (const Stage& stage : Stages) {
        if (name != stage.Name)
            continue;
        auto start = std::chrono::steady_clock::now();
        bool ok = stage.Run(input, output);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!ok) {
            std::fprintf(stderr, "exchange-bench: stage %s failed on %s\n", stage.Name, input.c_str());
            return 1;
        }
        std::printf("%.6f %lld\n", seconds, PeakMemoryKilobytes());
        return 0;
    }
    std::fprintf(stderr, "exchange-bench: no stage %s\n", name.c_str());
    return 2;
}

struct Measure {
    double Seconds = 0;
    long long PeakKilobytes = -1;
    bool Ok = false;
};

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// One stage in a process of its own, so that the peaks of the stages do not mix.
Measure RunInChild(const std::string& self, const Stage& stage, const std::string& input,
                   const std::string& output, const std::string& report) {
    std::string command = Quoted(self) + " --stage " + Quoted(stage.Name) + " " + Quoted(input) + " " +
                          Quoted(output) + " > " + Quoted(report);
    Measure measure;
    if (std::system(command.c_str()) != 0)
        return measure;
    std::ifstream in(report);
    measure.Ok = static_cast<bool>(in >> measure.Seconds >> measure.PeakKilobytes);
    return measure;
}

int Usage() {
    std::fputs("usage: exchange-bench [--dir FOLDER] [--seed N] [SIZE_MB ...]   (default sizes: 250 500)\n"
               "       exchange-bench --stage NAME INPUT OUTPUT\n",
               stderr);
    return 2;
}

std::string TemporaryFolder() {
    for (const char* name : {"TMPDIR", "TEMP", "TMP"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return value;
    }
#ifdef _WIN32
    return ".";
#else
    return "/tmp";
#endif
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "--stage")
        return RunStage(args[1], args[2], args[3]);

    std::string folder = TemporaryFolder();
    unsigned long long seed = 1;
    std::vector<unsigned long long> sizes;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--dir" && i + 1 < args.size()) {
            folder = args[++i];
        } else if (args[i] == "--seed" && i + 1 < args.size()) {
            seed = std::strtoull(args[++i].c_str(), nullptr, 10);
        } else {
            char* end = nullptr;
            unsigned long long size = std::strtoull(args[i].c_str(), &end, 10);
            if (end == args[i].c_str() || *end != '\0' || size == 0)
                return Usage();
            sizes.push_back(size);
        }
    }
    if (sizes.empty())
        sizes = {250, 500};

    std::string self = argv[0];
    std::string base = folder + "/exchange-bench-" + std::to_string(seed);
    std::printf("%-8s %-12s %10s %10s %10s %12s %10s\n", "size MB", "stage", "seconds", "MB/s", "x copy",
                "peak MB", "x size");
    for (unsigned long long size : sizes) {
        std::string input = base + "-" + std::to_string(size) + ".dat";
        std::string output = input + ".out";
        std::string report = input + ".txt";
        if (!GenerateDataFile(seed, static_cast<std::size_t>(size), GeneratorOptions{}, input)) {
            std::fprintf(stderr, "exchange-bench: cannot write %s\n", input.c_str());
            return 1;
        }
        FileHandle file = System.OpenFileAt(input, OpenMode::ReadExisting);
        double megabytes = static_cast<double>(System.FileSizeOf(file)) / (1024.0 * 1024.0);
        System.CloseFileHandle(file);

        double copySeconds = 0;
        for (const Stage& stage : Stages) {
            Measure best;
            for (int run = 0; run < 2; ++run) {
                Measure measure = RunInChild(self, stage, input, output, report);
                if (!measure.Ok) {
                    std::fprintf(stderr, "exchange-bench: stage %s failed\n", stage.Name);
                    return 1;
                }
                if (!best.Ok || measure.Seconds < best.Seconds)
                    best = measure;
                System.DeleteFileAt(output);
            }
            if (copySeconds == 0)
                copySeconds = best.Seconds;
            double peak = static_cast<double>(best.PeakKilobytes) / 1024.0;
            std::printf("%-8.1f %-12s %10.3f %10.1f %10.2f %12.1f %10.2f\n", megabytes, stage.Name,
                        best.Seconds, megabytes / best.Seconds, best.Seconds / copySeconds, peak,
                        peak / megabytes);
            std::fflush(stdout);
        }
        System.DeleteFileAt(report);
        System.DeleteFileAt(input);
    }
    return 0;
}
