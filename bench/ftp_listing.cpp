// Parsing a long UNIX listing as the FTP client does when a listing has arrived (the directory tree's
// PopulateFileList: split into lines, parse each line, keep the file list), against a plain C split-and-scan of
// the same text (strtok_r into lines, sscanf of the fields, the name kept). Both run interleaved, on 250,000 and
// 1,000,000 lines; the program prints the medians, the speed of the client against the baseline, and how the
// client's time grows from the short listing to the long one (linear: about 4x for 4x the lines).
//
// Build optimised for meaningful figures (cmake -DCMAKE_BUILD_TYPE=Release), then run build/bench/bench_ftp_listing
// [rounds], 5 rounds by default.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ftp/NetFtpListing.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string MakeListing(int lines) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::string text;
    text.reserve(static_cast<std::size_t>(lines) * 80);
    char line[160];
    for (int i = 0; i < lines; ++i) {
        const bool folder = i % 50 == 0;
        const int day = 1 + i % 28;
        const char* time = i % 3 == 0 ? " 2021" : "10:42";
        std::snprintf(line, sizeof line, "%s   1 ftp      ftp      %10d %s %2d %s %s_%07d%s\r\n",
                      folder ? "drwxr-xr-x" : "-rw-r--r--", folder ? 4096 : (i * 7919) % 100000000,
                      months[i % 12], day, time, folder ? "dir" : "file", i, folder ? "" : ".txt");
        text += line;
    }
    return text;
}

struct Entry {
    std::string name;
    long long size;
    bool folder;
};

// The baseline: what one would write in C for the same result.
std::size_t ScanWithStrtokAndSscanf(const std::string& listing) {
    std::vector<char> buffer(listing.begin(), listing.end());
    buffer.push_back('\0');
    std::vector<Entry> entries;
    char* save = nullptr;
    for (char* line = strtok_r(buffer.data(), "\r\n", &save); line; line = strtok_r(nullptr, "\r\n", &save)) {
        char mode[16], owner[64], group[64], month[8], day[8], time[8];
        int links = 0, offset = 0;
        long long size = 0;
        if (std::sscanf(line, "%15s %d %63s %63s %lld %7s %7s %7s %n", mode, &links, owner, group, &size, month,
                        day, time, &offset) != 8 || offset == 0)
            continue;
        if (mode[0] != '-' && mode[0] != 'd') continue;
        entries.push_back({line + offset, size, mode[0] == 'd'});
    }
    benchmark::DoNotOptimize(entries.data());
    return entries.size();
}

std::size_t PopulateAsTheClientDoes(const std::string& listing) {
    TNetFtpDirectoryTree tree;
    tree.SetDirectoryStyle(dsUnix);
    tree.PopulateFileList(listing);
    return static_cast<std::size_t>(tree.FileList.Count());
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <class Fn>
double Seconds(Fn&& fn, const std::string& listing, std::size_t expected) {
    auto start = Clock::now();
    std::size_t kept = fn(listing);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (kept != expected) {
        std::fprintf(stderr, "kept %zu entries instead of %zu\n", kept, expected);
        std::exit(1);
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // The client's trace lines go into a drive of the benchmark's own.
    auto drive = std::filesystem::temp_directory_path() / ("vek-bench-listing-" + std::to_string(getpid()));
    std::filesystem::create_directories(drive);
    setenv("VEK_DRIVE_C", drive.c_str(), 1);

    const int sizes[] = {250000, 1000000};
    std::vector<double> ours[2], baseline[2];
    std::string listings[2] = {MakeListing(sizes[0]), MakeListing(sizes[1])};
    for (int r = 0; r < rounds; ++r) {
        for (int s = 0; s < 2; ++s) {
            const auto expected = static_cast<std::size_t>(sizes[s]);
            // Alternate which one goes first, so neither always finds a warm cache.
            if (r % 2 == 0) {
                ours[s].push_back(Seconds(PopulateAsTheClientDoes, listings[s], expected));
                baseline[s].push_back(Seconds(ScanWithStrtokAndSscanf, listings[s], expected));
            } else {
                baseline[s].push_back(Seconds(ScanWithStrtokAndSscanf, listings[s], expected));
                ours[s].push_back(Seconds(PopulateAsTheClientDoes, listings[s], expected));
            }
        }
    }
    std::filesystem::remove_all(drive);

    std::printf("median of %d rounds        client (s)   strtok/sscanf (s)   client speed vs baseline\n", rounds);
    for (int s = 0; s < 2; ++s)
        std::printf("%8d lines              %8.3f     %8.3f            %.2fx\n", sizes[s], Median(ours[s]),
                    Median(baseline[s]), Median(baseline[s]) / Median(ours[s]));
    std::printf("client time, 1,000,000 against 250,000 lines: %.2fx (4x is linear)\n",
                Median(ours[1]) / Median(ours[0]));
    std::printf("goal: client speed at least 0.5x the baseline on 1,000,000 lines: %s\n",
                Median(baseline[1]) / Median(ours[1]) >= 0.5 ? "met" : "NOT met");
    return 0;
}
