// What the update holds in memory after its check: the read-through of an
// update file with the records kept, as the worker does it before the erase.
//
//   bench_memory FILE.mot|FILE.mz
//
// Prints key=value lines: the text's characters, the records kept, the time of
// the read-through and the process's peak resident set before and after it.
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/resource.h>

#include "bench/common.h"
#include "engine/filecheck.h"
#include "engine/srecord.h"
#include "files/gzipfile.h"
#include "files/stdfile.h"

namespace {

long PeakKiB()
{
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char **argv)
{
    if (bench::WantsHelp(argc, argv)) {
        std::puts("usage: bench_memory FILE.mot|FILE.mz\n"
                  "Reads the file through as the update does; prints its size, the records kept and the peak "
                  "resident set as key=value lines.");
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_memory FILE.mot|FILE.mz\n");
        return 64;
    }
    const char *name = argv[1];
    const size_t n = std::strlen(name);
    std::unique_ptr<vfile> reader;
    if (n > 3 && std::strcmp(name + n - 3, ".mz") == 0)
        reader.reset(new gzipfile);
    else
        reader.reset(new stdfile);
    const long before = PeakKiB();
    if (reader->open(name, "rb") != 0) {
        std::fprintf(stderr, "cannot open %s\n", name);
        return 1;
    }
    int reported = 0;
    if (reader->length(&reported) != 0)
        return 2;
    const int64_t begin = bench::NowNs();
    SRecordCheck check;
    UpdateRecords records;
    records.Reserve(reported);
    int64_t length = 0;
    const ReadThroughResult result = ReadThrough(reader.get(), &check, &length, &records);
    const int64_t end = bench::NowNs();
    reader.reset();
    std::printf("result=%d\ntext_characters=%lld\nrecords=%zu\nread_through_s=%.3f\npeak_rss_before_kib=%ld\n"
                "peak_rss_after_kib=%ld\n",
                static_cast<int>(result), static_cast<long long>(length), records.Count(), (end - begin) / 1e9,
                before, PeakKiB());
    return result == READ_GOOD ? 0 : 2;
}
