// The record check over update files, line by line as readline delivers them:
// what it accepts, and for each fault the line it names and what it says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/filecheck.h"
#include "engine/srecord.h"
#include "tests/support/firmware.h"

namespace {

// A record of the type from its address and data in hex: count and checksum added.
std::string Rec(char type, const std::string &body)
{
    const unsigned count = static_cast<unsigned>(body.size() / 2 + 1);
    unsigned sum = count;
    for (size_t i = 0; i + 1 < body.size(); i += 2)
        sum += static_cast<unsigned>(std::stoul(body.substr(i, 2), nullptr, 16));
    char head[8], tail[4];
    std::snprintf(head, sizeof head, "S%c%02X", type, count);
    std::snprintf(tail, sizeof tail, "%02X", ~sum & 0xFFu);
    return head + body + tail;
}

const std::string kHeader = Rec('0', "0000" "6877");   // S0 "hw"
const std::string kData1 = Rec('1', "1000" "0102030405060708");
const std::string kData2 = Rec('1', "1008" "090A0B0C");
const std::string kEnd = Rec('9', "1000");

struct Outcome {
    int firstBad = 0;        // 1-based index of the first line refused, 0 when none
    long long faultLine = 0;
    std::string fault;
    bool finished = false;   // Finish() accepted the file
};

Outcome Check(SRecordCheck &check, const std::vector<std::string> &lines)
{
    Outcome o;
    for (size_t i = 0; i < lines.size(); ++i)
        if (check.Line(lines[i].data(), lines[i].size()) != 0 && o.firstBad == 0)
            o.firstBad = static_cast<int>(i + 1);
    o.finished = check.Finish() == 0;
    o.faultLine = check.FaultLine();
    o.fault = check.Fault();
    return o;
}

std::string Crlf(const std::string &s) { return s + "\r\n"; }

// A file's text in the pieces a reader delivers with the update's buffer: up
// to and including each LF, at most 1,022 bytes each.
std::vector<std::string> Pieces(const std::string &text)
{
    std::vector<std::string> pieces;
    for (size_t at = 0; at < text.size();) {
        const size_t lf = text.find('\n', at);
        const size_t end = std::min({lf == std::string::npos ? text.size() : lf + 1, text.size(), at + 1022});
        pieces.push_back(text.substr(at, end - at));
        at = end;
    }
    return pieces;
}

std::string Flip(std::string s, size_t at)
{
    s[at] = s[at] == '0' ? '1' : '0';
    return s;
}

}  // namespace

TEST(SRecordCheck, AcceptsWhatTheToolsWrite)
{
    std::string lower = kData1;
    for (size_t i = 1; i < lower.size(); ++i)
        lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[i])));
    const std::string s2 = Rec('2', "012345" "AABBCC"), s8 = Rec('8', "012345");
    const std::string s3 = Rec('3', "00020000" + std::string(2 * 250, 'E')), s7 = Rec('7', "00020000");
    const struct {
        const char *name;
        std::vector<std::string> lines;
    } cases[] = {
        {"S0 S1 S1 S5 S9, CR LF", {Crlf(kHeader), Crlf(kData1), Crlf(kData2), Crlf(Rec('5', "0002")), Crlf(kEnd)}},
        {"LF only", {kHeader + "\n", kData1 + "\n", kEnd + "\n"}},
        {"lower-case hex digits", {Crlf(lower), Crlf(kEnd)}},
        {"last line without line end", {Crlf(kData1), kEnd}},
        {"last line ends in CR alone", {Crlf(kData1), kEnd + "\r"}},
        {"S2 S8", {Crlf(s2), Crlf(s8)}},
        {"S3 of 250 data bytes, S7", {Crlf(s3), Crlf(s7)}},
        {"S6 count", {Crlf(kData1), Crlf(kData2), Crlf(Rec('6', "000002")), Crlf(kEnd)}},
        {"a data record without data bytes", {Crlf(Rec('1', "2000")), Crlf(kData1), Crlf(kEnd)}},
        // What editors and older tools leave in a file carries nothing for the instrument.
        {"blank line in the middle", {Crlf(kData1), "\r\n", Crlf(kEnd)}},
        {"blank LF line at the end", {Crlf(kData1), Crlf(kEnd), "\n"}},
        {"lines of spaces and tabs", {" \t\r\n", Crlf(kData1), "\t\n", Crlf(kEnd), "   "}},
        {"Ctrl-Z as the last byte, after the line end", {Crlf(kData1), Crlf(kEnd), "\x1A"}},
        {"Ctrl-Z as the last byte, right after the end record", {Crlf(kData1), kEnd + "\x1A"}},
        {"spaces and tabs after records", {Crlf(kData1 + " \t "), kEnd + "\t\r\n"}},
        {"CR CR LF line ends", {kData1 + "\r\r\n", kEnd + "\r\r\n"}},
        // Blank runs longer than the reader's buffer arrive in several pieces.
        {"a line of 2,000 spaces", Pieces(Crlf(kData1) + std::string(2000, ' ') + "\r\n" + Crlf(kEnd))},
        {"1,100 spaces behind the end record", Pieces(Crlf(kData1) + kEnd + std::string(1100, ' ') + "\r\n")},
        {"1,100 spaces and tabs after the end record, no line end",
         Pieces(Crlf(kData1) + Crlf(kEnd) + std::string(1100, '\t'))},
        {"a record, 3,000 blanks and CRs, then a record",
         Pieces(Crlf(kData1) + kData2 + std::string(1500, ' ') + std::string(1500, '\r') + "\n" + Crlf(kEnd))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SRecordCheck check;
        Outcome o = Check(check, c.lines);
        EXPECT_EQ(0, o.firstBad) << o.fault;
        EXPECT_TRUE(o.finished) << o.fault;
        EXPECT_EQ(0, o.faultLine);
        EXPECT_STREQ("", check.Fault());
    }
}

TEST(SRecordCheck, SummaryCountsRecordsBytesAndAddresses)
{
    SRecordCheck check;
    Outcome o = Check(check, {Crlf(kHeader), Crlf(kData2), Crlf(kData1), Crlf(Rec('5', "0002")), Crlf(kEnd)});
    ASSERT_TRUE(o.finished) << o.fault;
    const SRecordSummary &s = check.Summary();
    const long long records[10] = {1, 2, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int t = 0; t < 10; ++t)
        EXPECT_EQ(records[t], s.records[t]) << "S" << t;
    EXPECT_EQ(12, s.dataBytes);
    EXPECT_EQ(0x1000ull, s.lowest);
    EXPECT_EQ(0x100Bull, s.highest);
    EXPECT_TRUE(s.hasStart);
    EXPECT_EQ(0x1000ull, s.start);
}

// Addresses are kept in 64 bits on every system: an S3 record at the top of
// the 32-bit range ends beyond it rather than wrapping to zero.
TEST(SRecordCheck, HighestAddressPastThirtyTwoBits)
{
    SRecordCheck check;
    Outcome o = Check(check, {Crlf(Rec('3', "FFFFFFFE01020304")), Crlf(Rec('7', "00000000"))});
    ASSERT_TRUE(o.finished) << o.fault;
    EXPECT_EQ(0xFFFFFFFEull, check.Summary().lowest);
    EXPECT_EQ(0x100000001ull, check.Summary().highest);
}

// Each damaged file: the line named and the fault told.
TEST(SRecordCheck, RefusesDamagedLines)
{
    const std::string tooLong = "S1" + std::string(1020, '0');   // a 1022-byte piece of a longer line
    const struct {
        const char *name;
        std::vector<std::string> lines;
        long long line;
        const char *fault;
    } cases[] = {
        // kData1 is S10B10000102030405060708C0: checksum C0.
        {"flipped data digit", {Crlf(kHeader), Crlf(Flip(kData1, 9))}, 2, "checksum C0, computed C1"},
        {"bad checksum", {Crlf(kData1.substr(0, kData1.size() - 2) + "45")}, 1, "checksum 45, computed C0"},
        {"count one too high", {Crlf("S10C" + kData1.substr(4))}, 1, "count 0C, 11 byte pairs follow it"},
        {"count one too low", {Crlf("S10A" + kData1.substr(4))}, 1, "count 0A, 11 byte pairs follow it"},
        {"non-hex character", {Crlf(kData1.substr(0, 8) + "G" + kData1.substr(9))}, 1,
         "'G' at column 9 is no hex digit"},
        {"S4", {Crlf(kData1), Crlf(Rec('4', "00001000"))}, 2, "S4 records are not allowed"},
        {"no end record: cut at a line end", {Crlf(kHeader), Crlf(kData1)}, 2, "no end record: the file may be cut short"},
        {"no end record, blank line last", {Crlf(kData1), "\r\n"}, 2, "no end record: the file may be cut short"},
        {"data record after the end record: two files joined",
         {Crlf(kHeader), Crlf(kData1), Crlf(kEnd), Crlf(kHeader), Crlf(kData2), Crlf(kEnd)}, 4,
         "S0 record after the end record"},
        {"S1 after the end record", {Crlf(kData1), Crlf(kEnd), Crlf(kData2)}, 3, "S1 record after the end record"},
        {"second end record", {Crlf(kData1), Crlf(kEnd), Crlf(kEnd)}, 3, "S9 record after the end record"},
        {"S5 after the end record", {Crlf(kData1), Crlf(kEnd), Crlf(Rec('5', "0001"))}, 3,
         "S5 record after the end record"},
        {"Ctrl-Z before the last line", {Crlf(kData1), "\x1A\r\n", Crlf(kEnd)}, 2, "starts with byte 1A, not S"},
        {"Ctrl-Z inside a line", {Crlf(kData1 + "\x1A"), Crlf(kEnd)}, 1, "byte 1A at column 27 is no hex digit"},
        {"blank in front of a record", {Crlf(" " + kData1), Crlf(kEnd)}, 1, "starts with ' ', not S"},
        // A reader's piece is empty only when a NUL byte begins the line.
        {"NUL byte at a line's start", {Crlf(kData1), "", Crlf(kEnd)}, 2, "byte 00 at column 1"},
        {"line cut short, then more", {Crlf(kData1.substr(0, 14)), Crlf(kEnd)}, 1,
         "count 0B, 5 byte pairs follow it"},
        {"last line cut short", {Crlf(kData1), kData2.substr(0, 9)}, 2, "odd number of hex digits"},
        {"no data record", {Crlf(kHeader), Crlf(kEnd)}, 2, "no data record"},
        {"empty file", {}, 1, "empty file, no data record"},
        {"S5 count disagrees", {Crlf(kData1), Crlf(Rec('5', "0002"))}, 2, "S5 count 2, 1 data records before it"},
        {"S6 count disagrees", {Crlf(kData1), Crlf(Rec('6', "000000"))}, 2, "S6 count 0, 1 data records before it"},
        {"lower-case s", {Crlf("s" + kData1.substr(1))}, 1, "starts with 's', not S"},
        {"type is no digit", {Crlf("SX" + kData1.substr(2))}, 1, "record type 'X' is no digit"},
        {"count too small for the address", {Crlf(Rec('3', "0000"))}, 1, "count 03 too small for an S3 record"},
        {"only S and type", {Crlf("S1")}, 1, "no count byte"},
        {"CR line ends only: one line with CRs inside", {kData1 + "\r" + kData2 + "\r"}, 1,
         "byte 0D at column 27 is no hex digit"},
        {"blank between the digits", {Crlf(kData1.substr(0, 10) + " " + kData1.substr(10)), Crlf(kEnd)}, 1,
         "' ' at column 11 is no hex digit"},
        {"line longer than the read buffer", {tooLong, "0000\r\n"}, 1, "line too long"},
        // A piece without line end that is no blank run is the last: more text
        // after it means the reader cut the line.
        {"a piece without line end, then more", {kData1, Crlf(kData2)}, 1, "no line end"},
        {"NUL byte behind the end record", {"S104100000EB\n", std::string("S9031000EC\0junk\r\n", 17)}, 2,
         "byte 00 at column 11"},
        {"NUL byte in a blank line", {Crlf(kData1), std::string("  \0\r\n", 5), Crlf(kEnd)}, 2,
         "byte 00 at column 3"},
        {"NUL byte as the last byte", {Crlf(kData1), Crlf(kEnd), std::string("\0", 1)}, 3, "byte 00 at column 1"},
        {"NUL byte far into a long blank run", Pieces(Crlf(kData1) + kEnd + std::string(1500, ' ') + '\0' + "\r\n"),
         2, "byte 00 at column 1511"},
        {"record longer than the reader's buffer", Pieces(Crlf("S1" + std::string(1500, '0'))), 1, "line too long"},
        {"record of 600 characters", {Crlf("S1" + std::string(598, '0'))}, 1, "line too long"},
        {"a record, 1,100 blanks, then more", Pieces(Crlf(kData1) + kEnd + std::string(1100, ' ') + "S9\r\n"), 2,
         "' ' at column 11 is no hex digit"},
        {"2,000 blanks, then a record", Pieces(std::string(2000, ' ') + Crlf(kData1) + Crlf(kEnd)), 1,
         "starts with ' ', not S"},
        {"Ctrl-Z at the end of a long line's first piece",
         Pieces(Crlf(kData1) + kEnd + std::string(1011, ' ') + "\x1A" + "  \r\n"), 2,
         "' ' at column 11 is no hex digit"},
        {"data records without data bytes", {Crlf(Rec('1', "0000")), Crlf(Rec('9', "0000"))}, 2,
         "no data bytes: every data record is empty"},
        // The type digit is outside the checksum: an S1 whose 1 became 0 is an S0.
        {"S0 after a data record", {Crlf(kData1), "S005FB19A99E9F\r\n", Crlf(kEnd)}, 2,
         "S0 record after the first record"},
        {"second S0", {Crlf(kHeader), Crlf(kHeader), Crlf(kData1), Crlf(kEnd)}, 2, "S0 record after the first record"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SRecordCheck check;
        Outcome o = Check(check, c.lines);
        EXPECT_FALSE(o.finished);
        EXPECT_EQ(c.line, o.faultLine);
        EXPECT_EQ(c.fault, o.fault);
    }
}

// After the first fault the check stays refused and keeps naming that fault.
TEST(SRecordCheck, FirstFaultStays)
{
    SRecordCheck check;
    EXPECT_EQ(0, check.Line(Crlf(kData1).c_str()));
    EXPECT_EQ(-1, check.Line(Crlf(Flip(kData2, 9)).c_str()));
    EXPECT_EQ(-1, check.Line(Crlf(kData2).c_str()));
    EXPECT_EQ(-1, check.Line("S4\r\n"));
    EXPECT_EQ(-1, check.Finish());
    EXPECT_EQ(2, check.FaultLine());
    EXPECT_STREQ("checksum B6, computed BF", check.Fault());
}

// What the instrument gets of each accepted line: the record alone, from the
// line's first character, without blanks, CRs or a final Ctrl-Z; nothing of a
// blank line.
TEST(SRecordCheck, RecordOfEachLine)
{
    const struct {
        std::string line;
        std::string record;
    } lines[] = {
        {" \t\r\n", ""},
        {Crlf(kHeader), kHeader},
        {kData1 + " \t\r\r\n", kData1},
        {"\r\n", ""},
        {kData2 + "\n", kData2},
        {kEnd + "\t\r\n", kEnd},
        {"\x1A", ""},
    };
    SRecordCheck check;
    for (const auto &l : lines) {
        SCOPED_TRACE(l.line);
        ASSERT_EQ(0, check.Line(l.line.c_str())) << check.Fault();
        EXPECT_EQ(l.record, l.line.substr(0, static_cast<size_t>(check.RecordLength())));
    }
    EXPECT_EQ(0, check.Finish()) << check.Fault();
}

// Beside our own rules, a reference: the files Debian's srecord tools write
// from random data (every address width, record lengths from 1 to the
// largest, with and without S0 and a count record, holes, unsorted, LF and
// CR LF, upper and lower case, gzip'd as .mz) check good, with the data
// bytes and the lowest and highest address that srec_info reads in them.
TEST(SRecordCheck, AcceptsWhatSrecCatWritesAsSrecInfoReadsIt)
{
    using testsupport::ReadFile;
    using testsupport::RunCommand;
    using testsupport::ScratchPath;
    using testsupport::WriteFile;
    if (RunCommand("command -v srec_cat >/dev/null && command -v srec_info >/dev/null") != 0)
        GTEST_SKIP() << "srec_cat or srec_info is missing (Debian package srecord, installed by scripts/install-deps)";
    // Address bytes (-address-length) and the largest data of one record: S1, S2, S3.
    const struct {
        int bytes;
        int largest;
        unsigned long long top;   // addresses below this
    } widths[] = {{2, 252, 0x10000}, {3, 251, 0x1000000}, {4, 250, 0x100000000ull}};
    const int blockSizes[] = {1, 2, 3, 16, 32, 64, 100, 0 /* the largest */, 7, 200};
    constexpr int kCases = 60;
    for (int i = 0; i < kCases; ++i) {
        const auto &width = widths[i % 3];
        // The last case has more data records than an S5 can count: an S6 follows them.
        const bool manyRecords = i == kCases - 1;
        const int block = manyRecords ? 1 : blockSizes[i % 10] == 0 ? width.largest : blockSizes[i % 10];
        const bool header = i % 2 == 0, count = manyRecords || i / 2 % 2 == 0, crlf = i / 3 % 2 == 0;
        // (srec_info takes seconds over 70,000 records out of order: those stay sorted.)
        const bool lower = i / 5 % 2 == 1, gzip = i / 4 % 2 == 1, unsorted = !manyRecords && i / 6 % 2 == 1;
        std::mt19937_64 random(0x5EC0 + static_cast<unsigned>(i));
        const int blocks = manyRecords ? 1 : 1 + static_cast<int>(random() % 4);
        std::string inputs;
        unsigned long long address = random() % (width.top / 4), first = address, last = 0, bytes = 0;
        for (int b = 0; b < blocks; ++b) {
            const size_t size = manyRecords ? 70000 : 1 + random() % 1500;
            std::string data(size, '\0');
            for (char &c : data)
                c = static_cast<char>(random());
            const std::string bin = ScratchPath("block" + std::to_string(b) + ".bin");
            ASSERT_TRUE(WriteFile(bin, data));
            char offset[32];
            std::snprintf(offset, sizeof offset, "0x%llX", address);
            inputs += " '" + bin + "' -binary -offset " + offset;
            bytes += size;
            last = address + size - 1;
            address = last + 2 + random() % 5000;   // a hole of at least one byte
        }
        ASSERT_LT(last, width.top);
        char options[160];
        std::snprintf(options, sizeof options,
                      " -o - -motorola -address-length=%d -output-block-size=%d -execution-start-address=0x%llX",
                      width.bytes, block, first);
        std::string command = "srec_cat" + inputs + options;
        command += header ? " -header=fw" : " -disable=header";
        command += count ? " -enable=data-count" : " -disable=data-count";
        command += crlf ? " -crlf" : "";
        const std::string written = ScratchPath("written.mot");
        ASSERT_EQ(0, RunCommand(command + " > '" + written + "'")) << command;
        const std::string text = ReadFile(written);
        SCOPED_TRACE("case " + std::to_string(i) + ": " + command);
        ASSERT_FALSE(text.empty());
        // The file a user has: data records in another order, lower-case digits.
        std::vector<std::string> lines;
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find('\n', at);
            lines.push_back(text.substr(at, end - at + 1));
            at = end + 1;
        }
        if (unsorted) {
            const auto isData = [](const std::string &l) { return l[1] >= '1' && l[1] <= '3'; };
            const auto begin = std::find_if(lines.begin(), lines.end(), isData);
            const auto end = std::find_if_not(begin, lines.end(), isData);
            std::shuffle(begin, end, random);
        }
        std::string file;
        for (std::string &l : lines) {
            for (size_t k = 1; lower && k < l.size(); ++k)
                l[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(l[k])));
            file += l;
        }
        const std::string plain = ScratchPath("case.mot");
        ASSERT_TRUE(WriteFile(plain, file));
        const std::string info = ScratchPath("info.txt");
        ASSERT_EQ(0, RunCommand("srec_info '" + plain + "' > '" + info + "' 2>/dev/null"));
        // "Data:   1000 - 112B" and more ranges on the lines below it.
        unsigned long long infoBytes = 0, infoLowest = ~0ull, infoHighest = 0;
        const std::string report = ReadFile(info);
        for (size_t at = report.find("Data:"); at != std::string::npos && at < report.size();) {
            unsigned long long from = 0, to = 0;
            const size_t end = report.find('\n', at);
            const std::string line = report.substr(at, end - at);
            if (std::sscanf(line.c_str() + line.find_first_of("0123456789ABCDEF", line.find(':') + 1), "%llX - %llX",
                            &from, &to) == 2) {
                infoBytes += to - from + 1;
                infoLowest = std::min(infoLowest, from);
                infoHighest = std::max(infoHighest, to);
            }
            at = end == std::string::npos ? end : end + 1;
        }
        // srec_info read what was written: the ranges are the blocks.
        EXPECT_EQ(bytes, infoBytes) << report;
        EXPECT_EQ(first, infoLowest) << report;
        EXPECT_EQ(last, infoHighest) << report;

        std::string checked = plain;
        if (gzip) {
            checked = ScratchPath("case.mz");
            ASSERT_EQ(0, RunCommand("gzip -n -c '" + plain + "' > '" + checked + "'"));
        }
        std::shared_ptr<const UpdateImage> image;
        ImageFault fault;
        ASSERT_EQ(0, ReadUpdateImage(checked.c_str(), &image, &fault)) << fault.text;
        EXPECT_EQ(gzip, image->compressed);
        EXPECT_EQ(infoBytes, static_cast<unsigned long long>(image->summary.dataBytes));
        EXPECT_EQ(infoLowest, image->summary.lowest);
        EXPECT_EQ(infoHighest, image->summary.highest);
        EXPECT_EQ(first, image->summary.start);
        EXPECT_EQ(header ? 1 : 0, image->summary.records[0]);
        EXPECT_EQ(count ? 1 : 0, image->summary.records[5] + image->summary.records[6]);
        EXPECT_EQ(manyRecords, image->summary.records[6] == 1);
        // Each address width with its own end record: S9 after S1, S8 after S2, S7 after S3.
        EXPECT_EQ(1, image->summary.records[11 - width.bytes]);
    }
}
